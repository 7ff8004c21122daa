// The server executable on POSIX: its banner, its signals (SIGTERM plays the game running to
// its end, SIGINT ends it at once, SIGHUP reopens the log), the admin port, bad options.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "message_check.h"
#include "server/server.h"
#include "server_fixture.h"

// The test's environment, passed to posix_spawn so that the server runs with it.
extern char** environ;

namespace taluvo::server {
namespace {

using nlohmann::json;
using testing::RawClient;
using testing::RunningServer;

// Owns a spawned server and the read end of its stdout pipe; the destructor kills and reaps any
// process still running, so a failed assertion leaves no server behind.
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
    // Polls with WNOHANG until the child is reaped; on a timeout pid is kept, so the destructor
    // still kills the child.
    if (!taluvo::testing::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit))
      return -1;
    pid = -1;
    // A death by signal maps to 128 + the signal number, so a signal the server does not handle
    // cannot pass for a clean exit 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string line;
    char c;
    while (line.empty() || line.back() != '\n') {
      pollfd p{out, POLLIN, 0};
      // Reads one byte at a time so that nothing past the newline is taken from the pipe, which
      // keeps the next banner line for the next call; the limit applies to each byte, and a
      // timeout or EOF returns the partial line.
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
  // Both ends are close-on-exec; dup2 onto fd 1 makes a copy without that flag, so the child keeps
  // only its stdout.
  EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  Child child;
  EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end, so reads see EOF once the child and its copy are gone.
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
    // A predicate that is never true reads until the connection ends or the wait runs out, which
    // lets ended() tell whether the server closed it.
    c.until([](const json&) { return false; });
    EXPECT_TRUE(c.ended()) << "connections close with the server";
  }
}

// A GET to the loopback port `port`, returning the status line's code and the body.
std::pair<int, std::string> get(int port, const std::string& path) {
  int fd = testing::connect_from("127.0.0.1", port);
  if (fd < 0) return {0, {}};
  timeval tv{10, 0};
  // A 10-second receive timeout stops the read loop if the server sends nothing and never closes.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  send_all(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
    all.append(buf, static_cast<std::size_t>(n));
  close(fd);
  std::size_t end = all.find("\r\n\r\n");
  if (all.size() < 12 || end == std::string::npos) return {0, {}};
  // In "HTTP/1.1 200 OK" the code sits at bytes 9 to 11, and the body starts after the blank line;
  // {0, {}} means no connection or an unfinished header.
  return {std::stoi(all.substr(9, 3)), all.substr(end + 4)};
}

// The value of one sample line of the metrics, or -1 when it is missing.
long metric(const std::string& text, const std::string& sample) {
  // The sample must follow a newline and be followed by a space, so "x" matches neither "x_total"
  // nor a name that ends in "x".
  std::size_t at = text.find("\n" + sample + " ");
  return at == std::string::npos ? -1 : std::stol(text.substr(at + sample.size() + 2));
}

// The port a banner line names after `prefix`, e.g. "admin: http://127.0.0.1:".
int port_after(const std::string& line, const std::string& prefix) {
  std::size_t at = line.find(prefix);
  return at == std::string::npos ? 0 : std::stoi(line.substr(at + prefix.size()));
}

// promtool's verdict on a metrics text: empty when it has nothing to say.
std::string promtool_check(const std::string& text) {
  testing::TempDir dir;
  std::string in = (dir.path / "metrics.txt").string(), out = (dir.path / "out.txt").string();
  std::ofstream(in) << text;
  // Runs promtool through the shell with both of its outputs in a file; a nonzero exit is reported
  // as "exit N: " followed by what it printed, so only a clean, silent run returns empty.
  int rc = std::system(("promtool check metrics < " + in + " > " + out + " 2>&1").c_str());
  std::ifstream f(out);
  std::string said((std::istreambuf_iterator<char>(f)), {});
  return rc == 0 ? said : "exit " + std::to_string(rc) + ": " + said;
}

// The executable with its web and admin ports, each port read from its banner line.
struct Hosted {
  // `dir` is declared before `child`, so it already exists when args() writes the page file into
  // it.
  explicit Hosted(const std::vector<std::string>& extra) : child(spawn_server(args(extra))) {
    // Reads three banner lines; each port is taken from the first line that has its prefix, and a
    // port already found is kept.
    for (int i = 0; i < 3; ++i) {
      std::string line = child.read_line();
      port = port ? port : port_after(line, "listening on 127.0.0.1:");
      web = web ? web : port_after(line, "page: http://127.0.0.1:");
      admin = admin ? admin : port_after(line, "admin: http://127.0.0.1:");
    }
  }
  std::vector<std::string> args(const std::vector<std::string>& extra) {
    // A minimal page file, so that the web port has something to serve at "/".
    std::ofstream(dir.path / "taluvo.html") << "<!doctype html>\n";
    std::vector<std::string> a = {
        "--port",       "0", "--web-port", "0", "--web-dir", dir.path.string(),
        "--admin-port", "0", "--seed",     "5"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  testing::TempDir dir;
  Child child;
  int port = 0, web = 0, admin = 0;
};

TEST(ServerExecutable, TheAdminPortTellsHealthAndMetricsThatFollowThePlayers) {
  Hosted h({"--bots", "1", "--bot-delay-ms", "0"});
  ASSERT_GT(h.admin, 0);
  EXPECT_EQ(get(h.admin, "/healthz"), std::make_pair(200, std::string("ok\n")));
  EXPECT_EQ(get(h.admin, "/nope").first, 404);
  auto [status, text] = get(h.admin, "/metrics");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(promtool_check(text), "");
  EXPECT_EQ(metric(text, "taluvo_connections{transport=\"game\"}"), 0);
  auto count = [&](const std::string& sample) {
    return metric(get(h.admin, "/metrics").second, sample);
  };
  {
    RawClient anna(h.port), ben(h.port);
    anna.hello("Anna");
    ben.hello("Ben");
    ASSERT_FALSE(anna.until_type("state").is_null());
    ASSERT_FALSE(ben.until_type("state").is_null());
    EXPECT_EQ(count("taluvo_connections{transport=\"game\"}"), 2);
    EXPECT_EQ(count("taluvo_seated_humans"), 2);
    ben.close_now();
    // Ben's close reaches the server asynchronously, so the metric is polled until it drops to 1.
    EXPECT_TRUE(taluvo::testing::wait_until(
        [&] { return count("taluvo_connections{transport=\"game\"}") == 1; }));
    anna.send("{\"type\": \"ready\", \"value\": true}\n");
    EXPECT_TRUE(anna.play_to_the_end());
  }
  EXPECT_EQ(get(h.web, "/").first, 200);
  text = get(h.admin, "/metrics").second;
  EXPECT_EQ(promtool_check(text), "");
  EXPECT_EQ(metric(text, "taluvo_games_started_total"), 1);
  EXPECT_EQ(metric(text, "taluvo_games_finished_total"), 1);
  // Exactly one page request: the single GET of "/" above.
  EXPECT_EQ(metric(text, "taluvo_page_requests_total"), 1);
  EXPECT_GT(metric(text, "taluvo_received_bytes_total"), 0);
  EXPECT_GT(metric(text, "taluvo_sent_bytes_total"), 0);
}

TEST(ServerExecutable, SigtermPlaysTheRunningGameToItsEndThenExitsZero) {
  Hosted h({"--bots", "1", "--bot-delay-ms", "300", "--rounds", "3"});
  RawClient anna(h.port);
  anna.hello("Anna");
  anna.send("{\"type\": \"ready\", \"value\": true}\n");
  ASSERT_FALSE(
      anna.until([](const json& m) { return m["type"] == "state" && m["game_active"]; }).is_null());
  kill(h.child.pid, SIGTERM);
  // The "stopping" line confirms that SIGTERM was handled before the ports are probed.
  EXPECT_NE(h.child.read_line().find("stopping"), std::string::npos);
  EXPECT_EQ(get(h.admin, "/healthz").first, 503) << "the admin port stays, and says so";
  EXPECT_LT(testing::connect_from("127.0.0.1", h.port), 0) << "no newcomers";
  EXPECT_LT(testing::connect_from("127.0.0.1", h.web), 0) << "no newcomers on the web port";
  EXPECT_TRUE(anna.play_to_the_end()) << "the game is played to its end";
  EXPECT_EQ(h.child.wait_exit(), 0);
  EXPECT_NE(h.child.read_line().find("the game ended"), std::string::npos);

  // A second SIGTERM does not wait for the game.
  Hosted again({"--bots", "1", "--bot-delay-ms", "300"});
  RawClient ben(again.port);
  ben.hello("Ben");
  ben.send("{\"type\": \"ready\", \"value\": true}\n");
  ASSERT_FALSE(
      ben.until([](const json& m) { return m["type"] == "state" && m["game_active"]; }).is_null());
  kill(again.child.pid, SIGTERM);
  // Waits for the "stopping" line so that the second SIGTERM comes after the first one was
  // handled.
  again.child.read_line();
  kill(again.child.pid, SIGTERM);
  EXPECT_EQ(again.child.wait_exit(), 0);
  ben.until([](const json&) { return false; });
  EXPECT_TRUE(ben.ended()) << "the connection closes with the server";
}

TEST(ServerExecutable, SighupOpensTheLogAnewAfterItWasMovedAway) {
  testing::TempDir dir;
  std::string log = (dir.path / "traffic.log").string();
  Child child = spawn_server({"--port", "0", "--log", log});
  int port = port_after(child.read_line(), "listening on 127.0.0.1:");
  ASSERT_GT(port, 0);
  RawClient anna(port);
  anna.hello("Anna");
  ASSERT_FALSE(anna.until_type("state").is_null());
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  ASSERT_TRUE(taluvo::testing::wait_until(
      [&] { return read(log).find("\"name\": \"Anna\"") != std::string::npos; }));
  // The server's open file now has the name ".1", so without a reopen Ben's lines would go there.
  std::filesystem::rename(log, log + ".1");  // as a log rotation does
  kill(child.pid, SIGHUP);
  // SIGHUP makes the server create a new file at the old path.
  ASSERT_TRUE(taluvo::testing::wait_until([&] { return std::filesystem::exists(log); }));
  RawClient ben(port);
  ben.hello("Ben");
  ASSERT_FALSE(ben.until_type("state").is_null());
  EXPECT_TRUE(taluvo::testing::wait_until(
      [&] { return read(log).find("\"name\": \"Ben\"") != std::string::npos; }));
  EXPECT_NE(read(log + ".1").find("\"name\": \"Anna\""), std::string::npos);
  // Ben's hello went only to the new file.
  EXPECT_EQ(read(log + ".1").find("\"name\": \"Ben\""), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the new file holds tokens too";
  kill(child.pid, SIGINT);
  EXPECT_EQ(child.wait_exit(), 0);
}

TEST(ServerExecutable, RejectsBadOptions) {
  const std::vector<std::string> cases[] = {
      {"--bots", "10"}, {"--port", "x"},  {"--rounds", "0"}, {"--rounds", "11"},
      {"--nope", "1"},  {"--seed", "-1"}, {"--port"},
  };
  // Every bad option, including a round count above the allowed range, makes the executable exit
  // with status 2.
  for (const auto& args : cases) {
    Child child = spawn_server(args);
    EXPECT_EQ(child.wait_exit(), 2) << args[0];
  }
}
}  // namespace
}  // namespace taluvo::server
