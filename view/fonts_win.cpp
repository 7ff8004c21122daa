#include "view/fonts_win.h"

// windows.h first: the other two build on it.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <climits>
#include <cstddef>
#include <optional>
#include <system_error>
#include <vector>

#include "common/wide_win.h"
#include "view/fonts.h"

// The built-in font, assembled into the program from its file (builtin_font_win.cpp).
extern "C" const std::byte taluvo_builtin_font_begin[];
extern "C" const std::byte taluvo_builtin_font_end[];
extern "C" const char taluvo_builtin_font_notice[];

namespace taluvo {
namespace {

// The path as UTF-8; empty for one that is not valid UTF-16 (a lone surrogate), which would come
// back as some other name.
std::string narrow(const std::wstring& text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                              static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n, nullptr, nullptr);
  return out;
}

// Longer than any path Windows can open: a value this long names no font.
constexpr DWORD kMaxValueChars = 32768;

// The string value `name` under `root`\`subkey`, environment references expanded; none when
// absent, of another type or too long.
std::optional<std::wstring> string_value(HKEY root, const std::wstring& subkey,
                                         const std::wstring& name) {
  std::vector<wchar_t> buffer(MAX_PATH);
  // A value that grows between the size query and the read is read again, a few times.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    // RRF_RT_REG_SZ takes REG_EXPAND_SZ too, expanded.
    LSTATUS rc = RegGetValueW(root, subkey.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr,
                              buffer.data(), &bytes);
    if (rc == ERROR_SUCCESS) return std::wstring(buffer.data());
    if (rc != ERROR_MORE_DATA) return std::nullopt;
    DWORD chars = bytes / sizeof(wchar_t) + 1;
    if (chars > kMaxValueChars) return std::nullopt;
    buffer.assign(chars, L'\0');
  }
  return std::nullopt;
}

}  // namespace

std::string font_file_in_registry(const std::string& family, const std::wstring& subkey,
                                  const std::filesystem::path& fonts_dir) {
  const std::optional<std::wstring> value_name = win32::wide_from_utf8(family + " (TrueType)");
  if (!value_name) return {};
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    std::optional<std::wstring> value = string_value(root, subkey, *value_name);
    if (!value || value->empty()) continue;
    std::filesystem::path file(*value);
    if (file.is_relative()) file = fonts_dir / file;
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) return narrow(file.native());
  }
  return {};
}

std::filesystem::path fonts_folder() {
  PWSTR known = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &known) == S_OK) {
    std::filesystem::path dir(known);
    CoTaskMemFree(known);
    return dir;
  }
  CoTaskMemFree(known);
  wchar_t windows[MAX_PATH];
  UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::filesystem::path(windows) / L"Fonts";
}

// Windows names no monospace default: an absent family falls back to the built-in font.
std::string find_font_file(const std::string& family) {
  return font_file_in_registry(family, FONTS_REGISTRY_KEY, fonts_folder());
}

const char* builtin_font_notice() {
  return taluvo_builtin_font_notice;
}

std::span<const std::byte> builtin_font() {
  return {taluvo_builtin_font_begin, taluvo_builtin_font_end};
}

}  // namespace taluvo
