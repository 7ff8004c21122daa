// What only Windows has: device names; and a file held open by another program, as the shared
// tests use it. (The token file's owner-only access list is the file layer's and tested there.)
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "client/identity.h"
#include "tests/client/identity_fixture.h"

namespace taluvo {

// Shared with every kind of access, as a scanner or an editor would open it.
HeldFile::HeldFile(const std::filesystem::path& p)
    : handle_(reinterpret_cast<std::intptr_t>(CreateFileW(
          p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))) {}

HeldFile::~HeldFile() {
  if (is_open()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool HeldFile::is_open() const {
  return reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE;
}

std::string HeldFile::read_from_start() const {
  char buf[8];
  DWORD got = 0;
  // Its first read: the handle is still at the start.
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buf, sizeof buf, &got, nullptr)) return {};
  return std::string(buf, got);
}

const bool kOpenFilesCanBeReplaced = false;

namespace {

TEST_F(IdentityFiles, ReadsNoDeviceOrFolder) {
  for (const char* name : {"NUL", "CON", "\\\\.\\NUL"}) {
    EXPECT_EQ(read_trimmed_file(name), std::nullopt) << name;
  }
  EXPECT_EQ(read_trimmed_file(utf8_of(dir_)), std::nullopt);
}

}  // namespace
}  // namespace taluvo
