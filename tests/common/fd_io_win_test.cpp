// Files on Windows: a name that is not UTF-8 fails cleanly instead of naming something else,
// and a named pipe is never read as a small file.
#include <windows.h>

#include <gtest/gtest.h>

#include <future>

#include "common/fd_io.h"
#include "common/utf8_path.h"
#include "tests/common/scratch.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;
using testing::Scratch;

TEST(Utf8Names, InvalidOnesFailAndCreateNothing) {
  Scratch d;
  std::string base = utf8_of(d.path) + "\\";
  const std::string names[] = {"bad\xff", "\xc3(", "cut\xe2\x82", std::string("nul\0x", 5)};
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_FALSE(replace_file(base + name, "x"));
    EXPECT_EQ(read_small_file(base + name, 10), std::nullopt);
    EXPECT_FALSE(remove_file(base + name));
    EXPECT_EQ(make_unique_dir(base + name + "XXXXXX"), std::nullopt);
    EXPECT_EQ(write_copy(d.path / "missing", 0755, base + name + "XXXXXX"), std::nullopt);
  }
  EXPECT_TRUE(fs::is_empty(d.path));
}

// A pipe under the name could hold the reader for ever or feed it without end.
TEST(ReadSmallFile, RefusesANamedPipe) {
  std::wstring name = L"\\\\.\\pipe\\taluvo_test_" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  auto reading =
      std::async(std::launch::async, [&] { return read_small_file(utf8_of(name), 100); });
  // Whoever opens the pipe is given a few bytes and the end.
  ConnectNamedPipe(pipe, nullptr);
  DWORD written;
  WriteFile(pipe, "data", 4, &written, nullptr);
  FlushFileBuffers(pipe);
  DisconnectNamedPipe(pipe);
  CloseHandle(pipe);
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(reading.get(), std::nullopt);
}

}  // namespace
}  // namespace taluvo
