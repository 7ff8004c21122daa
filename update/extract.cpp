#include "update/extract.h"

#include <zip.h>

#include <memory>
#include <vector>

#include "common/fd_io.h"
#include "common/utf8_path.h"
#include "update/system.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// Mode of an extracted file: the archive's Unix permission bits when it records them, never
// set-id bits nor write access for others, and always readable and writable by us: the
// install reads it, and a later archive may overwrite it.
unsigned file_mode(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) == 0 &&
      opsys == ZIP_OPSYS_UNIX && (attributes >> 16) != 0) {
    return ((attributes >> 16) & 0755) | 0600;
  }
  return 0644;
}

// Reads the entry to its very end, where libzip checks the CRC, into a new file at `target`.
bool extract_file(zip_t* za, zip_uint64_t index, const fs::path& target, std::uint64_t& budget) {
  std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(za, index, 0));
  if (!in) return false;
  // A file of the same name is replaced by a new one, never written through.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(target, ec)) || fs::is_regular_file(target, ec)) {
    if (!fs::remove(target, ec)) return false;
  }
  Fd out = create_new_file(target);
  if (!out.valid()) return false;
  std::vector<char> buf(1 << 16);
  bool ok = true;
  for (;;) {
    zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (static_cast<std::uint64_t>(n) > budget) {
      ok = false;
      break;
    }
    budget -= static_cast<std::uint64_t>(n);
    if (!write_all(out.get(), buf.data(), static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  if (ok) ok = set_permission_bits(out.get(), file_mode(za, index));
  if (!out.close()) ok = false;
  return ok && zip_fclose(in.release()) == 0;
}

// A name beside `archive` that nothing has yet.
fs::path unused_name_beside(const fs::path& archive) {
  fs::path name;
  std::error_code ec;
  for (unsigned n = 0;; ++n) {
    name = archive;
    name += ".entry-" + std::to_string(n);
    if (!fs::exists(fs::symlink_status(name, ec))) return name;
  }
}

void search(const fs::path& dir, std::optional<fs::path>& found) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::path> subdirs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& e = *it;
    std::error_code type_ec;
    if (e.is_symlink(type_ec)) continue;
    if (e.is_directory(type_ec)) {
      subdirs.push_back(e.path());
      continue;
    }
    std::string name = utf8_of(e.path().filename());
    if (e.is_regular_file(type_ec) && name.size() >= 4) {
      std::string ext = name.substr(name.size() - 4);
      for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (ext == ".exe") {
        found = e.path();
        return;
      }
    }
  }
  for (const fs::path& sub : subdirs) {
    search(sub, found);
    if (found) return;
  }
}

}  // namespace

std::string entry_target(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    name.remove_prefix(2);
  }
  std::string out;
  while (!name.empty()) {
    std::size_t i = 0;
    while (i < name.size() && !is_separator(name[i])) ++i;
    std::string_view part = name.substr(0, i);
    name.remove_prefix(i < name.size() ? i + 1 : i);
    if (part.empty() || part == "." || part == "..") continue;
    std::string held = file_name_for_system(part);
    if (held.empty()) continue;
    if (!out.empty()) out += '/';
    out += held;
  }
  return out;
}

bool extract_archive(const fs::path& zip, const fs::path& dir, std::uint64_t max_bytes,
                     std::uint64_t max_entries) {
  int err = 0;
  std::unique_ptr<zip_t, ZipCloser> za(
      zip_open(utf8_of(zip).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!za) return false;
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > max_entries) return false;
  std::uint64_t budget = max_bytes;
  // An entry that names the archive itself: the open archive cannot be removed on every system,
  // so the entry is written beside it and takes its name once the archive is closed.
  std::optional<fs::path> for_archive_name;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) return false;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
      return false;
    }
    std::string_view name = st.name;
    std::string rel = entry_target(name);
    bool is_dir = !name.empty() && is_separator(name.back());
    fs::path target = rel.empty() ? dir : dir / path_from_utf8(rel);
    std::error_code ec;
    if (is_dir || rel.empty()) {
      // An entry whose name reduces to nothing names the update directory itself.
      fs::create_directories(target, ec);
      if (ec || !fs::is_directory(target, ec)) return false;
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return false;
    // Compared as files, not names: a system may spell one file in more than one way.
    if (fs::equivalent(target, zip, ec)) {
      if (for_archive_name) fs::remove(*for_archive_name, ec);
      for_archive_name = unused_name_beside(zip);
      target = *for_archive_name;
    }
    if (!extract_file(za.get(), i, target, budget)) return false;
  }
  za.reset();
  if (for_archive_name) {
    std::error_code ec;
    fs::rename(*for_archive_name, zip, ec);
    if (ec) return false;
  }
  return true;
}

std::optional<fs::path> find_new_executable(const fs::path& dir) {
  std::optional<fs::path> found;
  search(dir, found);
  return found;
}

}  // namespace taluvo
