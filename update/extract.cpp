#include "update/extract.h"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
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

constexpr std::string_view kEndSignature("PK\x05\x06", 4);
constexpr std::string_view kZip64LocatorSignature("PK\x06\x07", 4);
constexpr std::string_view kZip64EndSignature("PK\x06\x06", 4);
constexpr std::size_t kEndBytes = 22, kZip64LocatorBytes = 20, kZip64EndBytes = 56;
// The longest comment after an end record, the record, and a ZIP64 locator and record before
// it: every end record libzip may look at, with its ZIP64 record where that follows the norm.
constexpr std::size_t kTailBytes = 65535 + kEndBytes + kZip64LocatorBytes + kZip64EndBytes;

std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// The last `n` bytes of the file (all of it when shorter) and where they start. Read through to
// the end with the one reader every system has; only a little more than `n` is ever held.
std::optional<std::pair<std::string, std::uint64_t>> read_tail(const fs::path& file,
                                                               std::size_t n) {
  Fd fd = open_for_reading(file);
  if (!fd.valid()) return std::nullopt;
  std::string tail;
  std::uint64_t size = 0;
  bool ok = read_each_chunk(fd.get(), [&](const char* data, std::size_t len) {
    size += len;
    tail.append(data, len);
    if (tail.size() > 2 * n) tail.erase(0, tail.size() - n);
    return true;
  });
  if (!ok) return std::nullopt;
  if (tail.size() > n) tail.erase(0, tail.size() - n);
  std::uint64_t offset = size - tail.size();
  return std::pair{std::move(tail), offset};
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

std::optional<DirectoryClaim> directory_claim(std::string_view tail, std::uint64_t tail_offset) {
  // Every record counts, not only the last: libzip may settle on another one (which one differs
  // between its versions), and a modest record in a comment must not hide a large one before it.
  std::optional<DirectoryClaim> claim;
  for (std::size_t at = tail.find(kEndSignature); at != std::string_view::npos;
       at = tail.find(kEndSignature, at + 1)) {
    if (tail.size() - at < kEndBytes) break;
    // The archive is opened with ZIP_CHECKCONS, and libzip refuses a record whose comment does
    // not end the file: such a record, often just these four bytes inside compressed data or a
    // comment, claims nothing and must not get an honest archive refused.
    if (at + kEndBytes + little_endian(tail, at + 20, 2) != tail.size()) continue;
    std::uint64_t entries = little_endian(tail, at + 10, 2);
    std::uint64_t bytes = little_endian(tail, at + 12, 4);
    // libzip follows a locator wherever there is one, whatever the 16- and 32-bit fields say.
    if (at >= kZip64LocatorBytes &&
        tail.substr(at - kZip64LocatorBytes, 4) == kZip64LocatorSignature) {
      std::size_t locator = at - kZip64LocatorBytes;
      std::uint64_t record = little_endian(tail, locator + 8, 8);
      if (record < tail_offset || locator < kZip64EndBytes ||
          record - tail_offset > locator - kZip64EndBytes) {
        return std::nullopt;
      }
      auto r = static_cast<std::size_t>(record - tail_offset);
      if (tail.substr(r, 4) != kZip64EndSignature) return std::nullopt;
      entries = std::max(entries == 0xFFFF ? 0 : entries, little_endian(tail, r + 32, 8));
      bytes = std::max(bytes == 0xFFFFFFFF ? 0 : bytes, little_endian(tail, r + 40, 8));
    }
    if (!claim) claim.emplace();
    claim->entries = std::max(claim->entries, entries);
    claim->bytes = std::max(claim->bytes, bytes);
  }
  return claim;
}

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
  // libzip reads the whole central directory into memory before it tells the entry count, and
  // reads on past the count the end record gives while directory bytes are left.
  auto tail = read_tail(zip, kTailBytes);
  if (!tail) return false;
  std::optional<DirectoryClaim> claim = directory_claim(tail->first, tail->second);
  constexpr std::uint64_t kUnbounded = UINT64_MAX / kMaxDirectoryBytesPerEntry;
  if (!claim || claim->entries > max_entries ||
      (max_entries < kUnbounded && claim->bytes > max_entries * kMaxDirectoryBytesPerEntry)) {
    return false;
  }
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
