// What one peer may cost the server: line length, connections overall and per address, time
// to say hello, a client that lags. The whole of it at once against the executable under a
// descriptor limit is in limits_posix_test.cpp.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace taluvo::server
