// The traffic log on Windows: its own file is owner-only (an access list for the current user
// alone); a hard link, a directory, a pipe or a link someone prepared makes the server refuse
// to start, and what they point to stays untouched.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "server/server.h"
#include "server_fixture.h"
#include "tests/common/platform.h"

namespace taluvo::server {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// On Windows, checks that the server starts only when the traffic log is its own plain file, which
// it leaves empty and readable by the current user alone. It must refuse a hard link, a symbolic
// link, a directory or a named pipe. Each case prepares the path in a fresh temporary directory
// and is skipped with a printed note when prepare reports it could not be made. A runtime_error
// from the Server constructor counts as a refusal, and its text is printed with any mismatch. Any
// other file the case made must still hold its bytes.
struct LogCase {
  const char* what;
  std::function<bool(const fs::path&, const fs::path&)> prepare;  // false: cannot be made here
  bool starts;
};

TEST(TrafficLog, IsOursAndOwnerOnlyOrTheServerDoesNotStart) {
  // Holds the handle the pipe case creates; while it is valid, the loop points the log at the
  // pipe's name instead of the file path.
  HANDLE pipe = INVALID_HANDLE_VALUE;
  const LogCase cases[] = {
      {"a new file", [](auto&, auto&) { return true; }, true},
      {"our own file from before",
       [](const auto& log, auto&) { return static_cast<bool>(std::ofstream(log) << "old\n"); },
       true},
      {"a hard link to another file",
       [](const auto& log, const auto& other) {
         std::ofstream(other) << "keep\n";
         // The new name comes first and the existing file second, so log becomes a second name for
         // other.
         return CreateHardLinkW(log.c_str(), other.c_str(), nullptr) != 0;
       },
       false},
      {"a symbolic link to another file",
       [](const auto& log, const auto& other) {
         std::ofstream(other) << "keep\n";
         return taluvo::testing::make_symlink(other, log);
       },
       false},
      {"a directory", [](const auto& log, auto&) { return fs::create_directory(log); }, false},
      {"a named pipe",
       [&pipe](auto&, auto&) {
         // An inbound pipe with one instance: the creating handle only reads, so anything opening
         // this name would have to write to it.
         pipe = CreateNamedPipeW(L"\\\\.\\pipe\\taluvo-log-test", PIPE_ACCESS_INBOUND,
                                 PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
         return pipe != INVALID_HANDLE_VALUE;
       },
       false},
  };
  for (const LogCase& c : cases) {
    TempDir dir;
    fs::path log = dir.path / "traffic.log";
    fs::path other = dir.path / "elsewhere";
    if (!c.prepare(log, other)) {
      std::printf("skipped (cannot be made here): %s\n", c.what);
      continue;
    }
    ServerOptions o;
    o.host = "127.0.0.1";
    o.port = 0;
    o.log_path = pipe != INVALID_HANDLE_VALUE ? "\\\\.\\pipe\\taluvo-log-test" : log.string();
    std::unique_ptr<Server> server;
    std::string why;
    try {
      server = std::make_unique<Server>(o);
    } catch (const std::runtime_error& e) {
      why = e.what();
    }
    EXPECT_EQ(server != nullptr, c.starts) << c.what << ": " << why;
    // Reset to invalid so that the log path of every later case is its file again.
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(pipe, INVALID_HANDLE_VALUE));
    if (fs::exists(other)) {
      std::ifstream in(other);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(text, "keep\n") << c.what << ": the other file is untouched";
    }
    if (!server) continue;
    // The server is destroyed first, so the size and access list read below are those it leaves
    // behind.
    server.reset();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(log))) << c.what;
    EXPECT_EQ(fs::file_size(log), 0u) << c.what << ": nothing of an earlier run is left";
    EXPECT_TRUE(taluvo::testing::owner_only(log)) << c.what;
  }
}

}  // namespace
}  // namespace taluvo::server
