#pragma once
// Which platform an executable file was built for, read from its first bytes.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace taluvo {

// Enough of a file's start for every header read here; a PE header farther in than this is
// refused (real ones are a few hundred bytes in).
inline constexpr std::size_t kExecutableHeadBytes = 4096;

// The platform (as the client's built-in name: "linux-x86_64", "windows-aarch64", ...) whose
// programs have the format `head` begins with: a 64-bit little-endian ELF program or shared
// object for Linux, a PE image for Windows, each for x86_64 or aarch64. None for anything else,
// also when `head` ends before the header does. Only the first kExecutableHeadBytes are read.
std::optional<std::string> executable_platform(std::string_view head);

// The first kExecutableHeadBytes of the file (all of it when shorter); none when it cannot be
// read.
std::optional<std::string> read_executable_head(const std::filesystem::path& file);

}  // namespace taluvo
