#pragma once
// Files and descriptors: writes that lose no bytes to short writes or signals, reads to the end
// that retry the same way, small files read whole without following links, new files that are
// never an existing file or link, and files replaced in one step.
//
// A `std::string` path is UTF-8 on every platform. `Fd` holds a C runtime descriptor on Windows
// too. There, "owner-only" is an access list granting the current user alone, protected from
// what the folder would pass on; "permission bits" do not exist (see below).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/fd.h"

namespace taluvo {

// Writes all n bytes, retrying on EINTR; false on any other failure.
bool write_all(int fd, const char* data, std::size_t n);

// Reads `fd` to its end and hands each piece read to `each`. False on a read error or as soon as
// `each` returns false.
bool read_each_chunk(int fd, const std::function<bool(const char*, std::size_t)>& each);

// Opens an existing file for reading; not valid when it cannot be opened.
Fd open_for_reading(const std::filesystem::path& path);

// Creates a new file for writing, owner-only; not valid when anything, a link included, already
// has the name.
Fd create_new_file(const std::filesystem::path& path);

// Creates a new directory from `name_template`, whose last six characters are "XXXXXX" and are
// replaced to make the name unique; owner-only. None on failure.
std::optional<std::filesystem::path> make_unique_dir(std::string name_template);

// The whole content of a small regular file. None when `path` is a symbolic link, not a regular
// file (a device, a pipe, a directory), cannot be read, or holds more than `max_bytes`.
std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes);

// Replaces the file at `path` with `content` in one step: a new owner-only file is written
// beside it, flushed to disk and renamed over it, so a crash leaves the old or the new content
// and never a link's target or a half-written file. False on failure, `path` untouched.
bool replace_file(const std::string& path, std::string_view content);

// Removes the file (or link) named `path`; false when nothing was removed.
bool remove_file(const std::string& path);

// The permission bits of the file at `path` (a link followed); none when there is none. On
// Windows, what the C runtime makes of the read-only attribute.
std::optional<unsigned> permission_bits(const std::filesystem::path& path);

// Sets the permission bits of the open file `fd`; false on failure. On Windows it succeeds
// without effect.
bool set_permission_bits(int fd, unsigned mode);

// Copies the regular file `from` (content, access and modification times) to a new file named
// after `name_template` as make_unique_dir does, gives it the permission bits `mode` and flushes
// it to disk. Returns the name made, or none with nothing left behind.
std::optional<std::filesystem::path> write_copy(const std::filesystem::path& from, unsigned mode,
                                                std::string name_template);

// Renames `from` over `to` in one step. The file `to` held stays reachable as `backup` (a second
// name, an older backup dropped first) until the rename is done and flushed, and is dropped after.
// On failure `from` is removed and `to` holds what it held.
// On Windows a running program's file can be renamed but not replaced or deleted: `to` moves to
// `backup` and `from` takes its place; a backup still running is left for the next call, and an
// older backup still running makes the call fail.
bool rename_keeping_backup(const std::filesystem::path& from, const std::filesystem::path& to,
                           const std::filesystem::path& backup);

}  // namespace taluvo
