// What one peer may cost the server: line length, connections overall and per address, time
// to say hello, a client that lags, and the whole of it at once against
// the executable under a 1,024-descriptor limit while an honest player plays a game.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "net/line_splitter.h"
#include "server/rate.h"
#include "server_fixture.h"

namespace taluvo::server {
namespace {

using nlohmann::json;
using testing::closed_by_server;
using testing::connect_from;
using testing::logged;
using testing::RawClient;
using testing::RunningServer;
using Clock = std::chrono::steady_clock;

const std::string kHello = "{\"type\": \"hello\", \"name\": \"Anna\", \"token\": null}\n";

// ---- line framing ----

struct SplitCase {
  const char* what;
  std::string input;
  std::vector<std::string> lines;  // "<too long>" for an over-long line
};

// Feeds `input` in pieces of `piece` bytes, taking at most `per_feed` lines from each feed and
// feeding the rest again, as the server does with its per-turn share of lines.
std::vector<std::string> split(const std::string& input, std::size_t piece, std::size_t per_feed) {
  LineSplitter splitter(5);
  std::vector<std::string> out;
  auto on = [&](LineSplitter::Kind kind, std::string_view line) {
    out.push_back(kind == LineSplitter::Kind::TooLong ? "<too long>" : std::string(line));
    EXPECT_LE(splitter.buffered(), 5u);
  };
  for (std::size_t at = 0; at < input.size(); at += piece) {
    std::string_view rest = std::string_view(input).substr(at, piece);
    while (!rest.empty()) rest.remove_prefix(splitter.feed(rest, per_feed, on));
    EXPECT_LE(splitter.buffered(), 5u);
  }
  splitter.finish(on);
  return out;
}

TEST(LineSplitter, FramesLikeTheClientsReaderInAnyChunking) {
  const SplitCase cases[] = {
      {"line ends", "a\nb\r\nc\rd", {"a", "b", "c", "d"}},
      {"empty lines", "\n\r\n\r\r\n", {"", "", "", ""}},
      {"CR then LF is one end", "ab\r\ncd\r", {"ab", "cd"}},
      {"at the cap", "12345\n", {"12345"}},
      {"over the cap", "123456\nok\n", {"<too long>", "ok"}},
      {"far over, then a line", std::string(100, 'x') + "\r\nok", {"<too long>", "ok"}},
      {"over the cap at the end", "ok\n1234567", {"ok", "<too long>"}},
      {"nothing", "", {}},
  };
  for (const SplitCase& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1000}}) {
      for (std::size_t per_feed : {std::size_t{1}, std::size_t{1000}}) {
        EXPECT_EQ(split(c.input, piece, per_feed), c.lines)
            << c.what << ", pieces of " << piece << ", lines per feed " << per_feed;
      }
    }
  }
}

// ---- lines per second, counted where they arrive ----

TEST(RateLimit, ABurstOfTwoSecondsWorthThenTheRateAndEachConnectionItsOwn) {
  RateLimit anna(3), ben(3);
  int passed = 0;
  for (int i = 0; i < 11; ++i) passed += anna.allow(0);
  EXPECT_EQ(passed, 6) << "a burst of two seconds' worth";
  EXPECT_EQ(anna.ready_ms(0), 334) << "the next one a third of a second later";
  EXPECT_EQ(anna.ready_ms(200), 334);
  passed = 0;
  for (int i = 0; i < 4; ++i) passed += anna.allow(1'000);
  EXPECT_EQ(passed, 3) << "a second refills three lines, no more";
  EXPECT_TRUE(ben.allow(1'000)) << "Anna's flood never touched Ben's budget";
  EXPECT_EQ(ben.ready_ms(1'000), 1'000);
  RateLimit unlimited(0);
  for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(unlimited.allow(0));
  EXPECT_EQ(unlimited.ready_ms(5), 5);
}

// ---- the server in the test process ----

ServerOptions lobby(int bots = 0) {
  ServerOptions o;
  o.bots = bots;
  o.bot_delay_ms = 0;
  o.seed = 3;
  return o;
}

TEST(ServerLimits, LinesOverTheLimitAreIgnoredWithoutEndingTheConnection) {
  RunningServer srv(lobby());
  // A hello padded with blanks to exactly the limit is a hello; one byte more is not.
  std::string at_limit = kHello.substr(0, kHello.size() - 2);
  at_limit += std::string(4096 - at_limit.size() - 1, ' ') + "}";
  ASSERT_EQ(at_limit.size(), 4096u);
  RawClient fits(srv.port());
  fits.send(at_limit + "\r\n");
  EXPECT_FALSE(fits.until_type("ack").is_null());

  RawClient over(srv.port());
  over.send(" " + at_limit + "\n" + std::string(3u << 20, '[') + "\n" + kHello);
  EXPECT_FALSE(over.until_type("ack").is_null()) << "the line after the long ones counts";
  EXPECT_TRUE(logged(srv, "2 ! ignored: line over the length limit"));
  auto log = srv.log_lines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "2 ! ignored: line over the length limit"), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "2 ! ignored: second hello"), 0);
}

TEST(ServerLimits, ConnectionsAreCappedPerAddressAndOverallWithoutLockingOutNewcomers) {
  ServerOptions o = lobby();
  o.max_connections = 4;
  o.max_connections_per_address = 2;
  RunningServer srv(o);

  RawClient a1(srv.port(), "127.0.0.2"), a2(srv.port(), "127.0.0.2"), a3(srv.port(), "127.0.0.2");
  EXPECT_TRUE(closed_by_server(a3)) << "a third connection from one address";
  RawClient seated(srv.port(), "127.0.0.3");
  seated.send(kHello);
  ASSERT_FALSE(seated.until_type("ack").is_null());
  RawClient c1(srv.port(), "127.0.0.4");
  ASSERT_TRUE(logged(srv, "4 ! connected from 127.0.0.4:"));  // a3 got no number

  // Full. A newcomer takes the place of a connection without hello from the busiest address.
  RawClient honest(srv.port());
  honest.hello("Honest");
  EXPECT_FALSE(honest.until_type("ack").is_null()) << "a newcomer is not locked out";
  EXPECT_TRUE(closed_by_server(a1)) << "the oldest from the busiest address made room";

  RawClient x1(srv.port(), "127.0.0.5");
  EXPECT_TRUE(closed_by_server(a2)) << "127.0.0.2 is still the busiest";
  x1.send(kHello);
  ASSERT_FALSE(x1.until_type("ack").is_null());
  // Only c1 has not said hello: it makes room even for the address that keeps connecting.
  RawClient a4(srv.port(), "127.0.0.2");
  EXPECT_TRUE(closed_by_server(c1));
  // Everyone open is seated now: a newcomer is turned away.
  a4.send(kHello);
  ASSERT_FALSE(a4.until_type("ack").is_null());
  RawClient late(srv.port(), "127.0.0.6");
  EXPECT_TRUE(closed_by_server(late)) << "seated players are never pushed out";
  seated.send("{\"type\": \"ready\", \"value\": true}\n");
  EXPECT_FALSE(seated.until_type("state").is_null());
}

TEST(ServerLimits, SilenceBeforeHelloIsClosedWhileSilentPlayersStay) {
  ServerOptions o = lobby(1);
  o.bot_delay_ms = 3'600'000;  // the game stays in its first round
  o.hello_timeout_ms = 200;
  RunningServer srv(o);
  RawClient player(srv.port());
  player.hello("Anna");
  player.send("{\"type\": \"ready\", \"value\": true}\n");
  ASSERT_FALSE(player.until([](const json& m) { return m["type"] == "state" && m["game_active"]; })
                   .is_null());

  RawClient silent(srv.port());
  RawClient chatty(srv.port());  // lines, but never a hello
  chatty.send("{\"type\": \"ready\", \"value\": true}\n{}\n");

  EXPECT_TRUE(closed_by_server(silent));
  EXPECT_TRUE(closed_by_server(chatty));
  EXPECT_TRUE(logged(srv, "2 ! closed: no hello in time"));
  EXPECT_TRUE(logged(srv, "3 ! closed: no hello in time"));

  // The seated player said nothing for as long, and is still served.
  player.send("{\"type\": \"play\", \"card\": 0}\n{\"type\": \"ready\", \"value\": false}\n");
  EXPECT_FALSE(player.until_type("state").is_null());
}

TEST(ServerLimits, AClientThatLagsGetsTheNewestStateInsteadOfABacklog) {
  ServerOptions o = lobby();
  o.seat_grace_ms = 0;  // a seat that drops goes at once
  o.outbox_limit = 16 * 1024;
  o.lines_per_second = 1'000'000;  // thousands of states on purpose
  RunningServer srv(o);
  RawClient anna(srv.port()), ben(srv.port());
  anna.hello("Anna");
  ASSERT_FALSE(anna.until_type("state").is_null());
  ben.hello("Ben");
  ASSERT_FALSE(ben.until_type("state").is_null());
  RawClient lagging(srv.port(), "127.0.0.2", /*rcvbuf=*/1024);
  lagging.hello("Lag");
  for (RawClient* c : {&anna, &ben}) {
    ASSERT_FALSE(c->until([](const json& m) {
                    return m.contains("names") && m["names"].size() == 3;
                  }).is_null());
  }

  // Thousands of states, far more than the kernel and the outbox limit hold. Ben reads each
  // batch before the next is sent, so Ben never lags, and Anna reads hers (a peer that reads
  // nothing is read no more); the lagging client never reads meanwhile.
  constexpr int kBatches = 60, kBatch = 100;
  for (int b = 0; b < kBatches; ++b) {
    std::string toggles;
    for (int i = 0; i < kBatch; ++i) {
      toggles += i % 2 ? "{\"type\": \"ready\", \"value\": false}\n"
                       : "{\"type\": \"ready\", \"value\": true}\n";
    }
    ASSERT_TRUE(anna.send(toggles));
    for (int i = 0; i < kBatch; ++i) {
      json st = ben.next();
      ASSERT_EQ(st["type"], "state") << "batch " << b << ", state " << i;
      ASSERT_EQ(st["ready"], json({i % 2 == 0, false, false})) << "every one, in order";
    }
    for (int i = 0; i < kBatch; ++i) ASSERT_FALSE(anna.next().is_null());
  }
  anna.stop_sending();  // read to the end, then Anna's seat goes: the last state
  EXPECT_EQ(ben.next()["names"], json({"Ben", "Lag"}));

  json last =
      lagging.until([](const json& m) { return m.contains("names") && m["names"].size() == 2; });
  ASSERT_FALSE(last.is_null()) << "the lagging client was dropped";
  EXPECT_EQ(last["ready"], json({false, false}));
  EXPECT_LT(lagging.received.size(), static_cast<std::size_t>(kBatches * kBatch / 2));
}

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
