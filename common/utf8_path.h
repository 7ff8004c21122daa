#pragma once
// Paths and UTF-8 text. On Windows a path is UTF-16 and its narrow form is the ANSI code page, not
// UTF-8, so a name with "ü" in it survives only when every conversion goes through these two.
#include <filesystem>
#include <string>
#include <string_view>

namespace taluvo {

inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_of(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace taluvo
