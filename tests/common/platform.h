#pragma once
// What the file tests do differently per platform: who may use a file, links, devices, pipes.
#include <gtest/gtest.h>

#include <filesystem>

namespace taluvo::testing {

// Success when only the file's owner may use `path`: mode 0600 (0700 for a directory) on
// POSIX; on Windows an access list granting the current user alone, protected from what the
// folder passes on (on a system that keeps no access lists, as wine: at least nobody else).
::testing::AssertionResult owner_only(const std::filesystem::path& path);

// A device that reads as empty forever: never a file to read whole.
extern const char* const kNullDevice;

// A pipe's two ends as C runtime descriptors, a second descriptor for an open one, and whether
// a descriptor is open.
bool make_pipe(int ends[2]);
int duplicate(int fd);
bool is_open(int fd);

// Success when a copy made by write_copy with `mode` has the access it should: that mode on
// POSIX, owner-only on Windows.
::testing::AssertionResult copy_access(const std::filesystem::path& path, unsigned mode);

// Makes `link` a symbolic link to `target`; false where links cannot be made (wine makes none).
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace taluvo::testing
