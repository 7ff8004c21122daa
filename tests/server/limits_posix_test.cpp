// The whole of what one peer may cost at once, against the executable under a 1,024-descriptor
// limit while an honest player plays a game: thousands of connections from few addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "server_fixture.h"

namespace taluvo::server {
namespace {

using nlohmann::json;
using testing::closed_by_server;
using testing::connect_from;
using testing::logged;
using testing::RawClient;
using Clock = std::chrono::steady_clock;

const std::string kHello = "{\"type\": \"hello\", \"name\": \"Anna\", \"token\": null}\n";

// ---- the executable under a descriptor limit, everything at once ----

#ifdef TALUVO_SERVER_EXE
using taluvo::testing::ServerChild;

struct Sockets {
  std::vector<int> fds;
  ~Sockets() {
    for (int fd : fds) close(fd);
  }
  // Connects in batches small enough for the kernel's queue; each batch waits (briefly) until
  // its handshakes are done, so a server that accepts keeps getting connections.
  void open(int count, const std::string& from, int port) {
    for (int i = 0; i < count; ++i) {
      if (i % 32 == 0) settle_batch();
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      int one = 1;
      setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
      sockaddr_in local{}, to{};
      local.sin_family = to.sin_family = AF_INET;
      inet_pton(AF_INET, from.c_str(), &local.sin_addr);
      inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
      to.sin_port = htons(static_cast<std::uint16_t>(port));
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
      fds.push_back(fd);
    }
    settle_batch();
  }
  void settle_batch() {
    std::vector<pollfd> batch;
    for (std::size_t i = fds.size() - std::min<std::size_t>(fds.size(), 32); i < fds.size(); ++i) {
      batch.push_back({fds[i], POLLOUT, 0});
    }
    auto end = Clock::now() + std::chrono::seconds(1);
    while (!batch.empty() && Clock::now() < end) {
      poll(batch.data(), batch.size(), 10);
      std::erase_if(batch, [](const pollfd& p) { return p.revents != 0; });
    }
  }
  // How many the server has closed by now (end of stream or reset).
  std::size_t closed() const {
    std::size_t n = 0;
    for (int fd : fds) {
      pollfd p{fd, POLLRDHUP, 0};
      n += poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }
    return n;
  }
  bool wait_all_closed(std::chrono::seconds limit) const {
    return taluvo::testing::wait_until([&] { return closed() == fds.size(); }, limit,
                                       std::chrono::milliseconds(20));
  }
};

// Sends everything within a time limit, so a server that stopped reading cannot hang the test.
void send_bounded(int fd, const std::string& data) {
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  send_all(fd, data);
}

TEST(ServerUnderAttack, HonestPlayerFinishesAGameAndNewcomersGetTheirAck) {
  rlimit own{};
  getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_cur < 4096 && own.rlim_max >= 4096) {
    own.rlim_cur = 4096;  // the attackers' sockets; the server's own limit is set below
    setrlimit(RLIMIT_NOFILE, &own);
  }
  ASSERT_GE(own.rlim_cur, 4096u);
  ServerChild server(
      TALUVO_SERVER_EXE,
      {"--port", "0", "--bots", "3", "--seed", "5", "--bot-delay-ms", "10", "--hello-timeout-ms",
       "1000", "--watcher-idle-ms", "60000", "--max-connections", "64", "--max-per-address", "8"},
      1024);
  ASSERT_GT(server.port, 0);

  RawClient honest(server.port);
  honest.hello("Anna");
  honest.send("{\"type\": \"ready\", \"value\": true}\n");
  ASSERT_FALSE(honest.until([](const json& m) { return m["type"] == "state" && m["game_active"]; })
                   .is_null());

  // Greeted, then half a line far over the limit, never ended.
  Sockets stalled, deaf, flood, once;
  auto attacker = [&](Sockets& into, const std::string& from, int rcvbuf, const std::string& data) {
    int fd = connect_from(from, server.port, rcvbuf);
    if (fd < 0) return;
    into.fds.push_back(fd);
    send_bounded(fd, data);
  };
  for (int i = 0; i < 8; ++i) {
    attacker(stalled, "127.0.0.3", 0,
             kHello + "{\"type\": \"hello\", \"name\": \"" + std::string(1u << 20, 'x'));
  }
  // Greeted, never reading a byte.
  for (int i = 0; i < 8; ++i) attacker(deaf, "127.0.0.4", 1024, kHello);
  // A flood of hellos: thousands on one connection, and connections that greet and leave.
  std::string hellos;
  for (int i = 0; i < 2000; ++i) hellos += kHello;
  for (int i = 0; i < 8; ++i) attacker(flood, "127.0.0.5", 0, hellos);
  for (int i = 0; i < 200; ++i) {
    attacker(once, "127.0.0." + std::to_string(6 + i % 4), 0, kHello);
    close(once.fds.back());
    once.fds.pop_back();
  }
  // More idle connections than the server has descriptors, from one address and from many.
  Sockets idle, spread;
  idle.open(1200, "127.0.0.2", server.port);
  for (int i = 1; i <= 100; ++i) spread.open(2, "127.0.1." + std::to_string(i), server.port);

  RawClient newcomer(server.port);
  newcomer.hello("Ben");
  EXPECT_FALSE(newcomer.until_type("ack").is_null()) << "a newcomer gets an answer";
  EXPECT_TRUE(honest.play_to_the_end()) << "the honest game reaches its end";
  EXPECT_TRUE(newcomer.until_type("game_over").is_object()) << "and the newcomer watched it";

  // Nobody who never said hello stays for long, and the server is still there.
  EXPECT_TRUE(idle.wait_all_closed(std::chrono::seconds(30))) << idle.closed();
  EXPECT_TRUE(spread.wait_all_closed(std::chrono::seconds(30))) << spread.closed();
  EXPECT_TRUE(server.alive());
  RawClient later(server.port);
  later.hello("Later");
  EXPECT_FALSE(later.until_type("ack").is_null());
}
#endif

}  // namespace
}  // namespace taluvo::server
