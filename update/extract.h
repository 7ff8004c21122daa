#pragma once
// Unpacking the update archive and finding the new executable in it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace taluvo {

inline constexpr std::uint64_t kMaxExtractedBytes = std::uint64_t{1} << 30;
// A release holds two files; each entry costs a file or a directory on disk, so an archive of
// tiny entries is cut off by their number, not by its bytes.
inline constexpr std::uint64_t kMaxArchiveEntries = 10000;

// Where an entry goes, relative to the update directory: a drive prefix and leading
// separators removed, empty, "." and ".." components dropped (not resolved), and each other
// component as the file system can hold it (file_name_for_system), so nothing can point
// outside. Both '/' and '\\' separate; '/' joins. Empty when nothing is left.
std::string entry_target(std::string_view name);

// Room in the central directory for one entry on average: its 46 fixed bytes and a name, extra
// fields and comment far longer than a release's. libzip reads the whole directory, past any
// count the end record gives, so its size is what bounds the memory an archive can take.
inline constexpr std::uint64_t kMaxDirectoryBytesPerEntry = 46 + 256;

// What the end of a ZIP archive says about its central directory.
struct DirectoryClaim {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  bool operator==(const DirectoryClaim&) const = default;
};

// The most entries and directory bytes that any end record in `tail` claims, where `tail` is
// the archive's last bytes and starts `tail_offset` bytes into it. A ZIP64 locator before a
// record is followed to its ZIP64 record, whose 64-bit fields count beside the record's own,
// except those that hold 0xFFFF or 0xFFFFFFFF (meaning "see the ZIP64 record"). Only records
// whose comment ends `tail` count, as only those open (`tail` ends where the file does). None
// when `tail` holds no such record, or a locator points to no ZIP64 record within `tail`.
std::optional<DirectoryClaim> directory_claim(std::string_view tail, std::uint64_t tail_offset);

// Extracts every entry of the ZIP archive `zip` into `dir`. False when the archive cannot be
// read, an entry is encrypted, a CRC does not match, a file cannot be written, or more than
// `max_bytes` would be written in all; and, before anything is written, when it has more than
// `max_entries` entries. Before libzip reads the archive, also when its end records
// (directory_claim over its last bytes) claim more entries than that or a central directory
// larger than `max_entries * kMaxDirectoryBytesPerEntry`. Link entries become plain files
// holding their target.
bool extract_archive(const std::filesystem::path& zip, const std::filesystem::path& dir,
                     std::uint64_t max_bytes = kMaxExtractedBytes,
                     std::uint64_t max_entries = kMaxArchiveEntries);

// The first regular file whose name ends in ".exe" (any case), top-down: a directory's own
// files in listing order, then its subdirectories in listing order. Unlistable directories
// are skipped.
std::optional<std::filesystem::path> find_new_executable(const std::filesystem::path& dir);

}  // namespace taluvo
