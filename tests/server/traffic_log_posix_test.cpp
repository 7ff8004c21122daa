// The traffic log on POSIX: a file someone prepared for us (links, a pipe, a directory,
// another user's file) makes the server refuse to start; its own file is owner-only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/fd_io.h"
#include "server/server.h"
#include "server_fixture.h"

namespace taluvo::server {
namespace {

using testing::TempDir;

// Checks that the server refuses to start when the traffic log path was prepared as a symbolic
// link, a hard link, a dangling link, a named pipe with a reader, a directory or another user's
// file, and that otherwise the log is a plain, empty file with mode 0600. Each case prepares the
// path in a fresh temporary directory and builds a Server in-process. A runtime_error from the
// constructor counts as not starting. Afterwards any link target must keep both its bytes and its
// permission bits. The executable test repeats the dangling-link case through a child process.
// table gives options with a bot delay of 3'600'000 ms, which is one hour, and a fixed seed.
ServerOptions table(int bots = 0) {
  ServerOptions o;
  o.bots = bots;
  o.bot_delay_ms = 3'600'000;
  o.seed = 3;
  return o;
}

struct LogCase {
  const char* what;
  std::function<void(const std::filesystem::path&, const std::filesystem::path&)> prepare;
  bool starts;
};

TEST(TrafficLog, IsOursAndOwnerOnlyOrTheServerDoesNotStart) {
  int reader = -1;  // keeps a planted pipe open, so that opening it to write would not wait
  const LogCase cases[] = {
      {"a new file", [](auto&, auto&) {}, true},
      {"our own world-readable file",
       [](const auto& log, auto&) {
         std::ofstream(log) << "old secrets\n";
         // The owner's earlier file is world-readable and not empty, so the checks at the end
         // prove that the server empties it and narrows its mode to 0600.
         chmod(log.c_str(), 0666);
       },
       true},
      {"a symbolic link to another file",
       [](const auto& log, const auto& other) {
         std::ofstream(other) << "keep\n";
         symlink(other.c_str(), log.c_str());
       },
       false},
      {"a hard link to another file",
       [](const auto& log, const auto& other) {
         std::ofstream(other) << "keep\n";
         // The target gets a mode of its own because a hard link shares the inode: a chmod made
         // through the log path would show up in the other_mode check.
         chmod(other.c_str(), 0644);
         link(other.c_str(), log.c_str());
       },
       false},
      {"a dangling symbolic link",
       [](const auto& log, const auto& other) { symlink(other.c_str(), log.c_str()); }, false},
      {"a named pipe with a reader",
       [&reader](const auto& log, auto&) {
         mkfifo(log.c_str(), 0666);
         reader = open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
       },
       false},
      {"a directory", [](const auto& log, auto&) { std::filesystem::create_directory(log); },
       false},
      {"another user's file",
       [](const auto& log, auto&) {
         std::ofstream(log) << "x\n";
         chmod(log.c_str(), 0666);
         // Without root the chown fails and the file is removed, so the case falls back to a new
         // file and the server is expected to start.
         if (chown(log.c_str(), 65534, 65534) != 0) unlink(log.c_str());
       },
       geteuid() != 0},  // only root can hand a file to someone else here
  };
  for (const LogCase& c : cases) {
    TempDir dir;
    auto log = dir.path / "traffic.log";
    auto other = dir.path / "elsewhere";
    c.prepare(log, other);
    // Read before the server runs, so a chmod made through a link to this file is caught after the
    // attempt.
    std::optional<unsigned> other_mode = permission_bits(other);
    ServerOptions o = table();
    o.host = "127.0.0.1";
    o.port = 0;
    o.log_path = log.string();
    std::unique_ptr<Server> server;
    // Only a runtime_error is taken as a refusal; any other exception fails the test.
    try {
      server = std::make_unique<Server>(o);
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(server != nullptr, c.starts) << c.what;
    // Closed and reset after each case so that no later case sees a stale pipe reader.
    if (reader >= 0) close(std::exchange(reader, -1));
    if (std::filesystem::exists(other)) {
      std::ifstream in(other);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(text, "keep\n") << c.what << ": the link's target is untouched";
      EXPECT_EQ(permission_bits(other), other_mode) << c.what;
    }
    if (!server) continue;
    struct stat st {};
    ASSERT_EQ(lstat(log.c_str(), &st), 0) << c.what;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
    // Compares only the permission, set-id and sticky bits; the file type bits are masked away.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what;
    EXPECT_EQ(st.st_size, 0) << c.what << ": nothing of an earlier run is left";
  }
}

#ifdef TALUVO_SERVER_EXE
TEST(TrafficLog, TheExecutableRefusesALinkInsteadOfFollowingIt) {
  TempDir dir;
  auto log = dir.path / "traffic.log";
  auto other = dir.path / "elsewhere";
  // The link points to a name that does not exist, so following it would create that file, which
  // the last check rules out.
  symlink(other.c_str(), log.c_str());
  taluvo::testing::ServerChild server(TALUVO_SERVER_EXE, {"--port", "0", "--log", log.string()},
                                      256);
  // A port of 0 means the child never reported a listening port.
  EXPECT_EQ(server.port, 0) << "it must not start";
  EXPECT_FALSE(std::filesystem::exists(other));
}
#endif

}  // namespace
}  // namespace taluvo::server
