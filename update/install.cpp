#include "update/install.h"

#include <string_view>

#include "common/fd_io.h"
#include "common/process.h"
#include "common/utf8_path.h"
#include "update/executable.h"
#include "update/signature.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxSignatureBytes = 64 * 1024;
// For a destination that does not exist yet: what a freshly built executable gets.
constexpr unsigned kNewExecutableMode = 0755;

}  // namespace

fs::path own_executable() {
  if (std::optional<fs::path> exe = running_executable()) return *exe;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return (ec ? fs::path(".") : cwd) / "client.exe";
}

bool replace_executable(const fs::path& new_exe, const fs::path& dest,
                        std::unique_lock<std::mutex>& guard) {
  // The archive's permission bits are not covered by the signature, and one packed elsewhere
  // may have none: the new build runs with the bits of the one it replaces.
  unsigned mode = permission_bits(dest).value_or(kNewExecutableMode);
  fs::path dir = dest.parent_path();
  if (dir.empty()) dir = ".";
  std::string name = "." + utf8_of(dest.filename()) + ".new-XXXXXX";
  std::optional<fs::path> tmp = write_copy(new_exe, mode, utf8_of(dir / path_from_utf8(name)));
  if (!tmp) return false;

  // From here on a restart or a window close waits: until the new build has been started, the
  // old one's path names a deleted file.
  bool locked_here = guard.mutex() && !guard.owns_lock();
  if (locked_here) guard.lock();
  fs::path bak = dest;
  bak += ".bak";
  if (!rename_keeping_backup(*tmp, dest, bak)) {
    if (locked_here) guard.unlock();
    return false;
  }
  return true;
}

std::optional<fs::path> download_and_apply_update(const std::string& zip_url,
                                                  const InstallOptions& options,
                                                  std::unique_lock<std::mutex>& guard,
                                                  std::string* error) {
  std::string why;
  auto fail = [&](std::string_view text) -> std::optional<fs::path> {
    if (error) *error = text;
    return std::nullopt;
  };
  std::optional<fs::path> made =
      make_unique_dir(utf8_of(options.temp_dir / "taluvo_update_XXXXXX"));
  if (!made) return fail("cannot make the update directory");
  fs::path dir = *made;
  fs::path zip = dir / "update.zip";
  if (!fetch_to_file(zip_url, options.https, zip, options.max_archive_bytes, why)) {
    return fail(why);
  }
  if (!extract_archive(zip, dir, options.max_extract_bytes)) {
    return fail("cannot unpack the archive");
  }
  std::optional<fs::path> new_exe = find_new_executable(dir);
  if (!new_exe) return fail("the archive holds no executable");

  fs::path sig_path = *new_exe;
  sig_path += ".minisig";
  std::optional<std::string> signature = read_small_file(utf8_of(sig_path), kMaxSignatureBytes);
  if (!signature) return fail("the archive holds no signature of the executable");
  if (options.version.empty() || options.platform.empty() ||
      !verify_minisign(*new_exe, *signature, options.public_key,
                       release_comment(options.version, options.platform))) {
    return fail("the signature does not verify");
  }
  // The signature names the platform a maintainer's tool read from the file; the file is read
  // here again, so a build of another format never replaces this one whatever was signed.
  std::optional<std::string> head = read_executable_head(*new_exe);
  if (!head || executable_platform(*head) != options.platform) {
    return fail("the executable is not for this platform");
  }
  if (!replace_executable(*new_exe, options.dest_exe, guard)) {
    return fail("cannot replace the executable");
  }
  return options.dest_exe;
}

}  // namespace taluvo
