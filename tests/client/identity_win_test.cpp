// What only Windows has: files held open by other programs, device names. (The token file's
// owner-only access list is the file layer's and tested there.)
#include <windows.h>

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

#include "client/identity.h"
#include "tests/client/identity_fixture.h"

namespace taluvo {
namespace {

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// A program that holds the token open (a virus scanner, an editor) while it is replaced keeps
// reading the old content. Where the system refuses to replace a file that is open, the file
// keeps its old content whole and no copy of the new one is left beside it; once the reader is
// gone, the next write goes through.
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
  std::string after = get("token.txt");
  EXPECT_TRUE(after == "old" || after == "new") << after;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            1);
  write_text_file(path("token.txt"), "newer");
  EXPECT_EQ(get("token.txt"), "newer");
}

TEST_F(IdentityFiles, ReadsNoDeviceOrFolder) {
  for (const char* name : {"NUL", "CON", "\\\\.\\NUL"}) {
    EXPECT_EQ(read_trimmed_file(name), std::nullopt) << name;
  }
  EXPECT_EQ(read_trimmed_file(utf8_of(dir_)), std::nullopt);
}

}  // namespace
}  // namespace taluvo
