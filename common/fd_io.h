#pragma once
// Files and descriptors: writes that lose no bytes to short writes or signals, small files read
// whole without following links, and files replaced in one step.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace taluvo {

// Writes all n bytes, retrying on EINTR; false on any other failure.
bool write_all(int fd, const char* data, std::size_t n);

// The whole content of a small regular file. None when `path` is a symbolic link, not a regular
// file (a device, a pipe, a directory), cannot be read, or holds more than `max_bytes`.
std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes);

// Replaces the file at `path` with `content` in one step: a new owner-only file is written
// beside it, flushed to disk and renamed over it, so a crash leaves the old or the new content
// and never a link's target or a half-written file. False on failure, `path` untouched.
bool replace_file(const std::string& path, std::string_view content);

}  // namespace taluvo
