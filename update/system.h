#pragma once
// What the update needs to know about the system it runs on: which file names its file system
// holds, and where temporary files go when the system names no place for them.
#include <filesystem>
#include <string>
#include <string_view>

namespace taluvo {

// One component of an archive entry's name as this system's file system can hold it, so that
// it names a file inside the update directory and nothing else (a device, a drive, a stream);
// empty when nothing is left of it.
std::string file_name_for_system(std::string_view component);

// The temporary directory to use when the system's own cannot be found.
std::filesystem::path fallback_temp_directory();

}  // namespace taluvo
