#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/platform.h"

namespace taluvo::testing {

namespace fs = std::filesystem;

namespace {

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

std::vector<unsigned char> token_user() {
  std::vector<unsigned char> user;
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return user;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  user.resize(size);
  if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
  CloseHandle(token);
  return user;
}

std::string sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::unique_ptr<void, LocalFreer> owned(text);
  return std::string(text, text + wcslen(text));  // SIDs are ASCII
}

// Wine turns an access list into mode bits and back: protection and entries are not kept as
// set. Its own file made with a protected list tells whether this system keeps them.
bool keeps_access_lists() {
  static const bool keeps = [] {
    std::vector<unsigned char> user = token_user();
    if (user.empty()) return false;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    std::vector<unsigned char> acl_bytes(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                                         GetLengthSid(sid));
    auto* acl = reinterpret_cast<ACL*>(acl_bytes.data());
    SECURITY_DESCRIPTOR sd;
    InitializeAcl(acl, static_cast<DWORD>(acl_bytes.size()), ACL_REVISION);
    AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid);
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE);
    SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    fs::path probe =
        fs::temp_directory_path() / ("taluvo_acl_probe_" + std::to_string(GetCurrentProcessId()));
    HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, &sa, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    PSECURITY_DESCRIPTOR got = nullptr;
    PACL dacl = nullptr;
    bool kept = false;
    if (GetNamedSecurityInfoW(probe.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &got) == ERROR_SUCCESS) {
      SECURITY_DESCRIPTOR_CONTROL control = 0;
      DWORD revision;
      kept = GetSecurityDescriptorControl(got, &control, &revision) &&
             (control & SE_DACL_PROTECTED) && dacl && dacl->AceCount == 1;
      LocalFree(got);
    }
    DeleteFileW(probe.c_str());
    return kept;
  }();
  return keeps;
}

}  // namespace

const char* const kNullDevice = "NUL";

::testing::AssertionResult owner_only(const fs::path& path) {
  std::vector<unsigned char> user = token_user();
  if (user.empty()) return ::testing::AssertionFailure() << "no token user";
  PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  DWORD rc = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, &dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return ::testing::AssertionFailure() << path << ": error " << rc;
  std::unique_ptr<void, LocalFreer> owned(sd);
  if (!dacl) return ::testing::AssertionFailure() << path << ": no access list, open to all";
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision;
  GetSecurityDescriptorControl(sd, &control, &revision);

  bool strict = keeps_access_lists();
  // Wine always shows the system account beside the owner.
  std::vector<unsigned char> system_sid(SECURITY_MAX_SID_SIZE);
  DWORD system_size = static_cast<DWORD>(system_sid.size());
  CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid.data(), &system_size);

  std::string problems;
  bool mine = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      problems += " entry of type " + std::to_string(ace->AceType) + ";";
      continue;
    }
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = &allowed->SidStart;
    if (strict && (ace->AceFlags & INHERITED_ACE)) problems += " inherited entry;";
    if (EqualSid(sid, me)) {
      mine = (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
    } else if (strict || !EqualSid(sid, system_sid.data())) {
      problems += " grants " + sid_text(sid) + ";";
    }
  }
  if (!mine) problems += " the user lacks full access;";
  if (strict && !(control & SE_DACL_PROTECTED)) problems += " not protected;";
  if (strict && dacl->AceCount != 1) problems += " " + std::to_string(dacl->AceCount) + " entries;";
  if (!problems.empty()) return ::testing::AssertionFailure() << path << ":" << problems;
  return ::testing::AssertionSuccess();
}

namespace {

// The access list of `path` in the system's text form; empty when it cannot be read.
std::wstring access_text(const fs::path& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return {};
  std::unique_ptr<void, LocalFreer> owned(sd);
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr))
    return {};
  std::unique_ptr<void, LocalFreer> owned_text(text);
  return text;
}

}  // namespace

::testing::AssertionResult copy_access(const fs::path& path, unsigned) {
  // No mode to carry over: the copy gets what any new file in its folder gets, as the executable
  // it replaces had, so everyone who could run that one can run this one.
  fs::path reference = path.parent_path() / "default-access-reference";
  HANDLE h = CreateFileW(reference.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::testing::AssertionFailure() << "no reference file";
  CloseHandle(h);
  std::wstring want = access_text(reference), got = access_text(path);
  DeleteFileW(reference.c_str());
  if (want.empty() || got != want) {
    return ::testing::AssertionFailure()
           << path << ": access " << fs::path(got) << ", a new file there gets " << fs::path(want);
  }
  return ::testing::AssertionSuccess();
}

bool make_pipe(int ends[2]) {
  return _pipe(ends, 4096, _O_BINARY) == 0;
}

int duplicate(int fd) {
  return _dup(fd);
}

bool is_open(int fd) {
  return _get_osfhandle(fd) != -1;
}

bool with_named_pipe(const fs::path&, const std::function<void(const std::string&)>& reader) {
  std::wstring name = L"\\\\.\\pipe\\taluvo_test_" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                 4096, 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  auto reading = std::async(std::launch::async,
                            [&] { reader(std::string(name.begin(), name.end())); });  // ASCII
  // Whoever opens the pipe is given a few bytes and the end.
  ConnectNamedPipe(pipe, nullptr);
  DWORD written;
  WriteFile(pipe, "data", 4, &written, nullptr);
  FlushFileBuffers(pipe);
  DisconnectNamedPipe(pipe);
  CloseHandle(pipe);
  return reading.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
}

bool make_symlink(const fs::path& target, const fs::path& link) {
  constexpr DWORD kUnprivileged = 0x2;  // developer mode allows links without the privilege
  DWORD flags = kUnprivileged | (fs::is_directory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return false;
  // Wine answers success and makes nothing.
  DWORD attributes = GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace taluvo::testing
