#pragma once
// What the file tests do differently per platform: who may use a file, links, devices, pipes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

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
// POSIX, on Windows what any new file in its folder gets.
::testing::AssertionResult copy_access(const std::filesystem::path& path, unsigned mode);

// Makes a pipe with a name (in `dir` on POSIX, in the system's pipe namespace on Windows) and
// runs `reader` with that UTF-8 name while a writer, if the platform needs one to open it, gives
// whoever opens it a few bytes and the end. False when there is no such pipe or `reader` has not
// returned within a minute: a pipe could hold a reader for ever.
bool with_named_pipe(const std::filesystem::path& dir,
                     const std::function<void(const std::string&)>& reader);

// Makes `link` a symbolic link to `target`; false where links cannot be made (wine makes none).
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace taluvo::testing
