#include <windows.h>

#include <array>
#include <cstring>

#include "update/system.h"

namespace taluvo {
namespace {

// Names that open a device in every directory, with or without an extension.
bool is_device_name(std::string base) {
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
  for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                      "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view d : kPlain) {
    if (base == d) return true;
  }
  if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) {
    return false;
  }
  std::string_view port = std::string_view(base).substr(3);
  return (port.size() == 1 && port[0] >= '0' && port[0] <= '9') || port == "\xC2\xB9" ||
         port == "\xC2\xB2" || port == "\xC2\xB3";
}

}  // namespace

std::string file_name_for_system(std::string_view component) {
  // A ':' would name a drive or a stream of another file; the others cannot stand in a name.
  std::string name;
  for (char c : component) {
    bool bad = static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"|?*", c) != nullptr;
    name += bad ? '_' : c;
  }
  // The system drops trailing dots and spaces when it opens a name, so "x.exe." would open
  // "x.exe" and "..." would not be a name of its own.
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (!name.empty() && is_device_name(name.substr(0, name.find('.')))) name = "_" + name;
  return name;
}

std::filesystem::path fallback_temp_directory() {
  std::array<wchar_t, MAX_PATH + 1> dir{};
  UINT n = GetWindowsDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
  if (n == 0 || n >= dir.size()) return L"C:\\Windows\\Temp";
  return std::filesystem::path(std::wstring(dir.data(), n)) / L"Temp";
}

}  // namespace taluvo
