#include "update/install.h"
#include "common/fd_io.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "update/signature.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxSignatureBytes = 64 * 1024;
// For a destination that does not exist yet: what a freshly built executable gets.
constexpr mode_t kNewExecutableMode = 0755;
constexpr std::string_view kDeletedSuffix = " (deleted)";

struct Fd {
  int fd = -1;
  Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

std::optional<std::string> read_small_file(const fs::path& p, std::size_t max_bytes) {
  Fd fd(open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return std::nullopt;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Content, then permission bits and times, then flushed: the copy is complete on disk before
// anything else is done with it.
bool copy_file_to(int in, const struct stat& src, mode_t mode, int out) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!write_all(out, buf.data(), static_cast<std::size_t>(n))) return false;
  }
  struct timespec times[2] = {src.st_atim, src.st_mtim};
  return fchmod(out, mode) == 0 && futimens(out, times) == 0 && fsync(out) == 0;
}

void sync_directory(const fs::path& dir) {
  Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.fd >= 0) fsync(fd.fd);
}

bool exists_no_follow(const fs::path& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

}  // namespace

fs::path executable_from_link(const std::string& link) {
  if (!std::string_view(link).ends_with(kDeletedSuffix)) return link;
  fs::path now = link.substr(0, link.size() - kDeletedSuffix.size());
  struct stat st;
  return stat(now.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? now : fs::path(link);
}

std::optional<fs::path> running_executable() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path) return std::nullopt;
  return executable_from_link(std::string(path, static_cast<std::size_t>(n)));
}

fs::path own_executable() {
  if (std::optional<fs::path> exe = running_executable()) return *exe;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return (ec ? fs::path(".") : cwd) / "client.exe";
}

bool replace_executable(const fs::path& new_exe, const fs::path& dest,
                        std::unique_lock<std::mutex>& guard) {
  Fd in(open(new_exe.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat src;
  if (in.fd < 0 || fstat(in.fd, &src) != 0 || !S_ISREG(src.st_mode)) return false;
  // The archive's permission bits are not covered by the signature, and one packed elsewhere
  // may have none: the new build runs with the bits of the one it replaces.
  struct stat old;
  mode_t mode = stat(dest.c_str(), &old) == 0 ? old.st_mode & 07777 : kNewExecutableMode;
  fs::path dir = dest.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmp = (dir / ("." + dest.filename().string() + ".new-XXXXXX")).string();
  Fd out(mkostemp(tmp.data(), O_CLOEXEC));
  if (out.fd < 0) return false;
  bool copied = copy_file_to(in.fd, src, mode, out.fd);
  if (close(out.release()) != 0) copied = false;
  if (!copied) {
    unlink(tmp.c_str());
    return false;
  }

  // From here on a restart or a window close waits: until the new build has been started, the
  // old one's path names a deleted file.
  bool locked_here = guard.mutex() && !guard.owns_lock();
  if (locked_here) guard.lock();
  fs::path bak = dest;
  bak += ".bak";
  std::error_code ec;
  if (exists_no_follow(bak)) fs::remove(bak, ec);  // an old backup; an error is ignored
  // The previous executable stays at the backup path as a second name, so the destination
  // never goes missing: the rename below swaps old for new in one step.
  bool kept = exists_no_follow(dest) && link(dest.c_str(), bak.c_str()) == 0;
  if (rename(tmp.c_str(), dest.c_str()) != 0) {
    unlink(tmp.c_str());
    if (kept) unlink(bak.c_str());
    if (locked_here) guard.unlock();
    return false;
  }
  sync_directory(dir);
  if (exists_no_follow(bak)) fs::remove(bak, ec);  // may fail while the old one runs; ignored
  return true;
}

std::optional<fs::path> download_and_apply_update(const std::string& zip_url,
                                                  const InstallOptions& options,
                                                  std::unique_lock<std::mutex>& guard) {
  std::string dir_template = (options.temp_dir / "taluvo_update_XXXXXX").string();
  if (!mkdtemp(dir_template.data())) return std::nullopt;
  fs::path dir = dir_template;
  fs::path zip = dir / "update.zip";
  if (!fetch_to_file(zip_url, options.https, zip, options.max_archive_bytes)) return std::nullopt;
  if (!extract_archive(zip, dir, options.max_extract_bytes)) return std::nullopt;
  std::optional<fs::path> new_exe = find_new_executable(dir);
  if (!new_exe) return std::nullopt;

  fs::path sig_path = *new_exe;
  sig_path += ".minisig";
  std::optional<std::string> signature = read_small_file(sig_path, kMaxSignatureBytes);
  if (!signature || options.version.empty() ||
      !verify_minisign(*new_exe, *signature, options.public_key,
                       release_comment(options.version))) {
    return std::nullopt;
  }
  if (!replace_executable(*new_exe, options.dest_exe, guard)) return std::nullopt;
  return options.dest_exe;
}

}  // namespace taluvo
