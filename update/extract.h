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

// Extracts every entry of the ZIP archive `zip` into `dir`. False when the archive cannot be
// read, an entry is encrypted, a CRC does not match, a file cannot be written, or more than
// `max_bytes` would be written in all; and, before anything is written, when it has more than
// `max_entries` entries. Link entries become plain files holding their target.
bool extract_archive(const std::filesystem::path& zip, const std::filesystem::path& dir,
                     std::uint64_t max_bytes = kMaxExtractedBytes,
                     std::uint64_t max_entries = kMaxArchiveEntries);

// The first regular file whose name ends in ".exe" (any case), top-down: a directory's own
// files in listing order, then its subdirectories in listing order. Unlistable directories
// are skipped.
std::optional<std::filesystem::path> find_new_executable(const std::filesystem::path& dir);

}  // namespace taluvo
