#pragma once
// The Windows side of the font lookup, open to tests so they can point it at a key of their own.
#include <filesystem>
#include <string>

namespace taluvo {

// Where Windows lists its installed fonts, under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
inline constexpr const wchar_t* FONTS_REGISTRY_KEY =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

// The file of `family`'s regular face as the value "<family> (TrueType)" under `subkey` names
// it, first of HKEY_LOCAL_MACHINE, then of HKEY_CURRENT_USER; a relative name is a file in
// `fonts_dir`. UTF-8; empty when no such value names an existing file.
std::string font_file_in_registry(const std::string& family, const std::wstring& subkey,
                                  const std::filesystem::path& fonts_dir);

// The copyright and licence notice of the built-in font, which goes with every copy of it.
const char* builtin_font_notice();

// The system's fonts folder.
std::filesystem::path fonts_folder();

}  // namespace taluvo
