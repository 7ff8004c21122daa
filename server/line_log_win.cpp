// The traffic log's file on Windows: a link is opened as itself and refused, and every check
// is made on the open handle, so nothing can be swapped in between.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <aclapi.h>

#include <stdexcept>
#include <vector>

#include "common/wide_win.h"
#include "server/line_log_sys.h"

namespace taluvo::server::sys {
namespace {

// The current user's identity, as the token tells it; empty when it cannot be read.
std::vector<unsigned char> token_user() {
  std::vector<unsigned char> user;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return user;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  user.resize(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
  CloseHandle(token);
  return user;
}

bool owned_by_us(HANDLE file) {
  std::vector<unsigned char> user = token_user();
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (user.empty() || GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                      nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool ours = owner && EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  LocalFree(descriptor);
  return ours;
}

// Puts the owner-only access list of a new file on an existing one: ERROR_SUCCESS or the
// system's error code.
DWORD make_owner_only(HANDLE file, win32::OwnerOnly& security) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  if (!GetSecurityDescriptorDacl(security.get()->lpSecurityDescriptor, &present, &acl,
                                 &defaulted) ||
      !present) {
    return GetLastError();
  }
  return SetSecurityInfo(file, SE_FILE_OBJECT,
                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                         nullptr, acl, nullptr);
}

// The C runtime's descriptor for `file`, appending; invalid when it has none (the handle is
// then closed).
Fd adopt(HANDLE file) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_APPEND | _O_BINARY);
  if (fd < 0) CloseHandle(file);
  return Fd(fd);
}

}  // namespace

Fd open_log(const std::string& path, bool empty) {
  auto fail = [&](const std::string& why) { throw std::runtime_error(path + ": " + why); };
  std::optional<std::wstring> name = win32::wide_from_utf8(path);
  if (!name) fail("the name is not valid UTF-8");
  win32::OwnerOnly security(false);
  if (!security.get()) fail("cannot read the user's identity");
  // The log may be renamed away while open (rotation), and read by its owner.
  constexpr DWORD kAccess = GENERIC_WRITE | READ_CONTROL | WRITE_DAC;
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_DELETE;
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE file =
      CreateFileW(name->c_str(), kAccess, kShare, security.get(), CREATE_NEW, kFlags, nullptr);
  bool made = file != INVALID_HANDLE_VALUE;
  if (!made && GetLastError() == ERROR_FILE_EXISTS) {
    file = CreateFileW(name->c_str(), kAccess, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) fail(win32::system_message(GetLastError()));
  Fd owned = adopt(file);
  if (!owned.valid()) fail("cannot open it");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) fail(win32::system_message(GetLastError()));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) fail("is a symbolic link");
  if (GetFileType(file) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    fail("not a regular file");
  }
  // A second name would let whoever planted it read the tokens, or have us empty a file of ours.
  if (info.nNumberOfLinks > 1) fail("has other hard links");
  if (!owned_by_us(file)) fail("owned by another user");
  if (made) return owned;  // a new file has its access list from the start
  if (empty) {
    // Emptied anyway: our own file is replaced by a new one, owner-only from the start, which
    // is sure where the system keeps no access lists of its own. A name planted in between
    // makes the creation fail.
    owned.reset();
    if (!DeleteFileW(name->c_str())) fail(win32::system_message(GetLastError()));
    file = CreateFileW(name->c_str(), kAccess, kShare, security.get(), CREATE_NEW, kFlags, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail(win32::system_message(GetLastError()));
    Fd fresh = adopt(file);
    if (!fresh.valid()) fail("cannot open it");
    return fresh;
  }
  if (DWORD error = make_owner_only(file, security); error != ERROR_SUCCESS) {
    fail("cannot make it owner-only: " + win32::system_message(error));
  }
  return owned;
}

}  // namespace taluvo::server::sys
