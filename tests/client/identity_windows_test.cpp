// What only Windows has: access lists, files held open by other programs, device names.
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

#include "client/identity.h"
#include "tests/client/identity_fixture.h"

namespace taluvo {
namespace {

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// The SID of the user running the test, as text.
std::string current_user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  Handle token(raw);
  DWORD bytes = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &bytes);
  std::vector<unsigned char> buffer(bytes);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), bytes, &bytes)) return {};
  char* text = nullptr;
  if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return {};
  }
  std::string sid(text);
  LocalFree(text);
  return sid;
}

// The token is readable by its owner alone: the file's access list inherits nothing from the
// folder and allows the current user and no one else.
TEST_F(IdentityFiles, TokenFileAllowsItsOwnerAlone) {
  put("token.txt", "old");
  write_text_file(path("token.txt"), "secret");
  ASSERT_EQ(get("token.txt"), "secret");

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(file("token.txt").c_str(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
            ERROR_SUCCESS);
  std::unique_ptr<void, LocalFreer> keep(sd);
  ASSERT_NE(dacl, nullptr) << "no access list: everyone may read the token";
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the folder's entries are inherited";

  const std::string me = current_user_sid();
  ASSERT_FALSE(me.empty());
  ASSERT_GT(dacl->AceCount, 0);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    char* text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidA(&allowed->SidStart, &text));
    std::string sid(text);
    LocalFree(text);
    EXPECT_EQ(sid, me) << "entry " << i << " lets someone else in";
  }
}

// A program that holds the token open (a virus scanner, an editor) while it is replaced keeps
// reading the old content; the next reader gets the new one.
TEST_F(IdentityFiles, ReplacesAFileHeldOpenByAnotherReader) {
  put("token.txt", "old");
  Handle held(CreateFileW(file("token.txt").c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_NE(held.get(), INVALID_HANDLE_VALUE);
  write_text_file(path("token.txt"), "new");
  char buf[8] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(held.get(), buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(std::string(buf, got), "old");
  held.reset();
  EXPECT_EQ(get("token.txt"), "new");
}

TEST_F(IdentityFiles, ReadsNoDeviceOrFolder) {
  for (const char* name : {"NUL", "CON", "\\\\.\\NUL"}) {
    EXPECT_EQ(read_trimmed_file(name), std::nullopt) << name;
  }
  EXPECT_EQ(read_trimmed_file(utf8_of(dir_)), std::nullopt);
}

}  // namespace
}  // namespace taluvo
