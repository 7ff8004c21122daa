#pragma once
// What the Windows sides of the seams share: UTF-8 <-> UTF-16 text, the system's message for an
// error code, and the security attributes of files and directories only their owner may use.
// Included by the Windows implementation files alone.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace taluvo::win32 {

// UTF-16 for the wide API; none when `text` is not valid UTF-8 (the caller then fails cleanly
// instead of opening some other name).
std::optional<std::wstring> wide_from_utf8(std::string_view text);

std::string utf8_from_wide(std::wstring_view text);

// The system's text for an error code, without the trailing line end; never empty.
std::string system_message(DWORD code);

// Security attributes granting the current user (the token's user) full access and nobody
// else anything, with a protected DACL so nothing is inherited from the parent folder. Handles
// opened with them are not inherited by child processes.
class OwnerOnly {
 public:
  // For a directory the one entry is inherited by what is created inside it.
  explicit OwnerOnly(bool directory);
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  // None when the user's identity could not be read: then nothing is created.
  SECURITY_ATTRIBUTES* get() { return ok_ ? &attributes_ : nullptr; }

 private:
  bool ok_ = false;
  std::vector<unsigned char> user_;  // TOKEN_USER and the SID it points into
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// Random lowercase letters and digits for unique names (names are case-insensitive here).
bool fill_random_name_chars(wchar_t* out, std::size_t n);

}  // namespace taluvo::win32
