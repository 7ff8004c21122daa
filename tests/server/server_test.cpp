// The server over real sockets: reconnection, hostile clients, and the executable itself.
#include "server/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include "message_check.h"
#include "server_fixture.h"

extern char** environ;

namespace taluvo::server {
namespace {

using nlohmann::json;
using testing::RawClient;
using testing::RunningServer;

ServerOptions fast(int bots, int rounds = 10, std::int64_t delay = 0) {
  ServerOptions o;
  o.bots = bots;
  o.rounds = rounds;
  o.bot_delay_ms = delay;
  o.seed = 11;
  return o;
}

TEST(ServerNet, DroppedPlayerComesBackWithTokenToTheSameSeatAndHand) {
  ServerOptions o = fast(0, 3, /*delay=*/100);
  o.seat_grace_ms = 300;  // the computer takes over soon after a drop
  RunningServer srv(o);
  RawClient anna(srv.port()), ben(srv.port());
  anna.hello("Anna");
  std::string token = anna.until_type("ack")["token"];
  ben.hello("Ben");
  ben.until_type("ack");
  anna.send("{\"type\": \"ready\", \"value\": true}\n");
  ben.send("{\"type\": \"ready\", \"value\": true}\n");
  json st = anna.until([](const json& m) { return m["type"] == "state" && m["game_active"]; });
  ASSERT_FALSE(st.is_null());
  anna.send("{\"type\": \"play\", \"card\": " + st["hand"][0].dump() + "}\n");
  json after =
      anna.until([](const json& m) { return m["type"] == "state" && m["hand"].size() == 9; });
  ASSERT_FALSE(after.is_null());
  anna.close_now(/*reset=*/true);

  RawClient again(srv.port());
  again.hello("Anna", token);
  EXPECT_EQ(again.until_type("ack")["token"], token);
  json back = again.until_type("state");
  EXPECT_EQ(back["you_index"], 0);
  EXPECT_EQ(back["round"], 1);
  EXPECT_EQ(back["hand"], after["hand"]);
  EXPECT_EQ(back["waiting_for"], json({1}));
  EXPECT_EQ(back["names"], json({"Anna", "Ben"}));

  // Gone again for good: the computer plays that seat and Ben's game still ends.
  again.close_now();
  EXPECT_TRUE(ben.play_to_the_end());
  json lobby = ben.until_type("state");
  EXPECT_EQ(lobby["names"], json({"Ben"}));
  EXPECT_FALSE(lobby["game_active"].get<bool>());
}

TEST(ServerNet, HostileClientsNeitherStopTheServerNorTheGame) {
  ServerOptions o = fast(3);
  RunningServer srv(o);
  RawClient good(srv.port());
  good.hello("Anna");
  good.send("{\"type\": \"ready\", \"value\": true}\n");
  ASSERT_FALSE(
      good.until([](const json& m) { return m["type"] == "state" && m["game_active"]; }).is_null());

  RawClient garbage(srv.port());
  garbage.send(std::string("\x00\xff\xfe{{{\n", 7) + "not json\r\n[1, 2]\r{\"type\": 5}\n" +
               std::string(1 << 20, '[') + "\n{\"type\": \"he");  // half a line, left open

  RawClient huge(srv.port());
  std::string big(20u << 20, 'x');
  big += '\n';
  ASSERT_TRUE(huge.send(big));
  huge.hello("Huge");  // the line after the over-long one is read normally
  json ack = huge.until_type("ack");
  ASSERT_FALSE(ack.is_null());
  json watch = huge.until_type("state");
  EXPECT_EQ(watch["you_index"], -1);  // the game is on: it watches
  huge.send("{\"type\": \"play\", \"card\": 1}\n{\"type\": \"reset\"}\n");

  {
    RawClient vanish(srv.port());
    vanish.hello("Vanish");
    vanish.send("{\"type\": \"play\", \"ca");
    vanish.close_now(/*reset=*/true);
  }
  RawClient deaf(srv.port(), /*rcvbuf=*/1024);  // says hello and never reads again
  deaf.hello("Deaf");

  EXPECT_TRUE(good.play_to_the_end());
  EXPECT_TRUE(huge.play_to_the_end()) << "the watcher sees the same game end";

  RawClient later(srv.port());
  later.hello("Later");
  EXPECT_FALSE(later.until_type("ack").is_null()) << "the server still answers";

  std::vector<std::string> log = srv.log_lines();
  auto has = [&](const std::string& text) {
    return std::find(log.begin(), log.end(), text) != log.end();
  };
  // Connections are numbered in order: good 1, garbage 2, huge 3.
  EXPECT_TRUE(has("3 ! ignored: line over the length limit"));
  EXPECT_TRUE(has("2 ! ignored: not a JSON object"));
  EXPECT_TRUE(has("3 < {\"type\": \"hello\", \"name\": \"Huge\", \"token\": null}"));
  EXPECT_TRUE(has("3 ! ignored: play not possible now"));
  EXPECT_TRUE(has("3 ! ignored: reset from a client without seat"));
}

#ifdef TALUVO_SERVER_EXE
struct Child {
  pid_t pid = -1;
  int out = -1;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
  // Exit status, or -1 when it has not ended within the time.
  int wait_exit(std::chrono::seconds limit = std::chrono::seconds(10)) {
    int status = 0;
    if (!taluvo::testing::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit))
      return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string line;
    char c;
    while (line.empty() || line.back() != '\n') {
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(limit.count())) <= 0 || read(out, &c, 1) != 1) break;
      line += c;
    }
    return line;
  }
};

Child spawn_server(std::vector<std::string> args) {
  args.insert(args.begin(), TALUVO_SERVER_EXE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  Child child;
  EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  child.out = pipe_fds[0];
  return child;
}

TEST(ServerExecutable, BannerThenServesAndStopsCleanlyOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    testing::TempDir dir;
    std::string log = (dir.path / "log").string();
    Child child = spawn_server(
        {"--port", "0", "--bots", "2", "--seed", "3", "--bot-delay-ms", "0", "--log", log});
    std::string banner = child.read_line();
    auto at = banner.find("127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << banner;
    int port = std::stoi(banner.substr(at + 10));
    RawClient c(port);
    c.hello("Anna");
    EXPECT_FALSE(c.until_type("ack").is_null());
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the log holds tokens";
    kill(child.pid, sig);
    EXPECT_EQ(child.wait_exit(), 0) << "signal " << sig;
    c.until([](const json&) { return false; });
    EXPECT_TRUE(c.ended()) << "connections close with the server";
  }
}

TEST(ServerExecutable, RejectsBadOptions) {
  const std::vector<std::string> cases[] = {
      {"--bots", "10"}, {"--port", "x"},  {"--rounds", "0"}, {"--rounds", "11"},
      {"--nope", "1"},  {"--seed", "-1"}, {"--port"},
  };
  for (const auto& args : cases) {
    Child child = spawn_server(args);
    EXPECT_EQ(child.wait_exit(), 2) << args[0];
  }
}
#endif

}  // namespace
}  // namespace taluvo::server
