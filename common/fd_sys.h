#pragma once
// The raw file calls each platform gives fd_io.cpp (one `fd_io_<platform>.cpp` a platform): the
// loops and the order of steps around them are written once there. Internal to common/.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/fd.h"

namespace taluvo::sys {

// The name a UTF-8 path stands for; none when the platform cannot name it (on Windows: not
// valid UTF-8, or a NUL inside), so that no other name is opened instead.
std::optional<std::filesystem::path> path_of_utf8(const std::string& text);

// One read or write call: the count moved, 0 at the end, negative on failure with errno set
// (EINTR for a signal).
long read_some(int fd, char* data, std::size_t n);
long write_some(int fd, const char* data, std::size_t n);

// Flushes the open file's content to the disk.
bool flush_to_disk(int fd);

// Opens `path` for reading without following a link there, only when it is a regular file on a
// disk (never a device or a pipe, which could block or never end); `size` is its size then.
Fd open_regular_no_follow(const std::filesystem::path& path, std::uint64_t& size);

// A file's access and modification times, each as two numbers in the platform's own form
// (seconds and nanoseconds on POSIX; the high and low halves of the count on Windows).
struct FileTimes {
  std::int64_t accessed[2] = {};
  std::int64_t modified[2] = {};
};

// Opens the regular file `path` for reading (a link followed) and gives its times.
Fd open_regular_with_times(const std::filesystem::path& path, FileTimes& times);
bool set_times(int fd, const FileTimes& times);

// Who may use a new file: its owner alone, or (for a program copied into place) what the folder
// gives every new file. POSIX creates both owner-only; a copy gets its bits afterwards.
enum class Access { OwnerOnly, FromFolder };

// Creates a new file from `name_template` as make_unique_dir does and leaves its name in `name`;
// never opens what is already there, a link included.
Fd create_unique_file(const std::string& name_template, std::filesystem::path& name, Access access);

// Renames `from` over `to` in one step; a link at `to` is replaced, never followed.
bool rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the name `path`; false when it stays.
bool remove_name(const std::filesystem::path& path);

// Makes the renames in the directory of `path` reach the disk (where a rename does not by itself).
void sync_directory_of(const std::filesystem::path& path);

// Drops an older backup before a new one is kept; false when it must stay and the swap cannot go
// on (on Windows: it is still running).
bool drop_old_backup(const std::filesystem::path& backup);

// Keeps the file at `to` reachable as `backup` before something is renamed over `to`.
enum class Backup { None, Kept, Failed };
Backup keep_as_backup(const std::filesystem::path& to, const std::filesystem::path& backup);

// Undoes keep_as_backup after the rename over `to` failed: `to` holds what it held.
void give_back(const std::filesystem::path& backup, const std::filesystem::path& to);

}  // namespace taluvo::sys
