// The server on an open network, against the real event loop on loopback addresses: silent
// strangers from many addresses, an honest watcher's old count, squatters, a peer whose lines
// change nothing or come too fast, and a peer's bytes in the log; a traffic log someone
// prepared for us is in traffic_log_<platform>_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "common/fd_io.h"
#include "server/game.h"
#include "server/line_log.h"
#include "server_fixture.h"

namespace taluvo::server {
namespace {

using nlohmann::json;
using testing::closed_by_server;
using testing::logged;
using testing::RawClient;
using testing::RunningServer;
using testing::TempDir;
using testing::wait_for_log;

const std::string kReadyTrue = "{\"type\": \"ready\", \"value\": true}\n";
const std::string kReadyFalse = "{\"type\": \"ready\", \"value\": false}\n";

ServerOptions table(int bots = 0) {
  ServerOptions o;
  o.bots = bots;
  o.bot_delay_ms = 3'600'000;
  o.seed = 3;
  return o;
}

TEST(OpenNetwork, ReturningHonestAddressGetsInPastSilentStrangersFromManyAddresses) {
  ServerOptions o = table();
  o.max_connections = 24;
  RunningServer srv(o);
  {
    RawClient first(srv.port(), "127.0.0.9");  // an earlier visit: the address has history
    first.hello("Anna");
    ASSERT_FALSE(first.until_type("ack").is_null());
  }
  std::vector<std::unique_ptr<RawClient>> strangers;
  for (int i = 0; i < 24; ++i) {
    strangers.push_back(
        std::make_unique<RawClient>(srv.port(), "127.0.2." + std::to_string(i + 1)));
  }
  ASSERT_TRUE(logged(srv, "25 ! connected from 127.0.2.24:"));
  // A restart, a second player behind the same address, a third: each one gets in.
  std::vector<std::unique_ptr<RawClient>> honest;
  for (int i = 0; i < 3; ++i) {
    honest.push_back(std::make_unique<RawClient>(srv.port(), "127.0.0.9"));
    honest.back()->hello("Anna " + std::to_string(i));
    EXPECT_FALSE(honest.back()->until_type("ack").is_null()) << "honest hello " << i;
  }
  EXPECT_TRUE(closed_by_server(*strangers[0])) << "the oldest stranger made room";
}

TEST(OpenNetwork, AnHonestWatchersOldCountHasDecayedWhenANewcomerComes) {
  ServerOptions o = table(1);
  o.max_connections = 3;
  o.address_window_ms = 50;
  o.hello_timeout_ms = 300;
  RunningServer srv(o);
  RawClient marker(srv.port(), "127.0.0.6");  // closed at the hello timeout: time has passed
  RawClient player(srv.port());
  player.hello("Anna");
  player.send(kReadyTrue);
  ASSERT_FALSE(player.until([](const json& m) { return m["type"] == "state" && m["game_active"]; })
                   .is_null());
  { RawClient earlier(srv.port(), "127.0.0.5"); }
  ASSERT_TRUE(logged(srv, "3 ! closed"));
  RawClient watcher(srv.port(), "127.0.0.5");  // its address's second connection
  watcher.hello("Watcher");
  ASSERT_EQ(watcher.until_type("state")["you_index"], -1);
  ASSERT_TRUE(closed_by_server(marker));  // many windows later

  RawClient filler(srv.port(), "127.0.0.7");
  filler.hello("Filler");
  ASSERT_EQ(filler.until_type("state")["you_index"], -1);
  RawClient newcomer(srv.port(), "127.0.0.8");
  EXPECT_TRUE(closed_by_server(newcomer)) << "watchers from addresses as quiet stay";
  auto log = srv.log_lines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "4 ! closed"), 0);
  player.send("{\"type\": \"play\", \"card\": " + player.received.back()["hand"][0].dump() + "}\n");
  // Anna sits before the computer player, whose card the round now waits for.
  json after = watcher.until([](const json& m) { return m["waiting_for"] == json({1}); });
  EXPECT_FALSE(after.is_null()) << "the watcher is still served";
}

TEST(OpenNetwork, SquattersGetTheirShareOfSeatsAndWatchWhenTheCountdownEnds) {
  ServerOptions o = table(3);
  o.start_countdown_ms = 300;
  RunningServer srv(o);
  std::vector<std::unique_ptr<RawClient>> squat;
  for (int i = 0; i < 7; ++i) {
    squat.push_back(std::make_unique<RawClient>(srv.port(), "127.0.0.2"));
    squat.back()->hello("Squat");
    ASSERT_FALSE(squat.back()->until_type("state").is_null());
  }
  RawClient honest(srv.port(), "127.0.0.3");
  honest.hello("Anna");
  json st = honest.until_type("state");
  ASSERT_GE(st["you_index"].get<int>(), 0) << "a seat is left for the newcomer";
  EXPECT_EQ(st["names"].size(), 8u) << "three bots, four squatters and Anna";
  honest.send(kReadyTrue);
  json started =
      honest.until([](const json& m) { return m["type"] == "state" && m["game_active"]; });
  ASSERT_FALSE(started.is_null()) << "the game starts without the squatters";
  EXPECT_EQ(started["names"], json({"Anna", "Bot 1", "Bot 2", "Bot 3"}));
  for (auto& s : squat) {
    json last = s->until([](const json& m) { return m["type"] == "state" && m["game_active"]; });
    EXPECT_EQ(last["you_index"], -1);
  }
}

// The executable keeps accepting the old watcher timer option, and watchers still stay however
// long they are silent.
#ifdef TALUVO_SERVER_EXE
TEST(OpenNetwork, TheOldWatcherTimerOptionNoLongerClosesWatchers) {
  taluvo::testing::ServerChild server(TALUVO_SERVER_EXE,
                                      {"--port", "0", "--bots", "1", "--bot-delay-ms", "3600000",
                                       "--watcher-idle-ms", "100", "--hello-timeout-ms", "500"},
                                      256);
  ASSERT_GT(server.port, 0);
  RawClient player(server.port);
  player.hello("Anna");
  player.send(kReadyTrue);
  ASSERT_FALSE(player.until([](const json& m) { return m["type"] == "state" && m["game_active"]; })
                   .is_null());
  RawClient watcher(server.port);
  watcher.hello("Watcher");
  ASSERT_EQ(watcher.until_type("state")["you_index"], -1);
  RawClient silent(server.port);
  ASSERT_TRUE(closed_by_server(silent));  // five times the old watcher limit
  player.send("{\"type\": \"play\", \"card\": " + player.received.back()["hand"][0].dump() + "}\n");
  EXPECT_FALSE(watcher.until_type("state").is_null());
}
#endif

// Counts the states the log shows going to `conn`.
std::size_t states_sent_to(const std::vector<std::string>& log, std::uint64_t conn) {
  std::string prefix = std::to_string(conn) + " > {\"type\": \"state\"";
  return std::count_if(log.begin(), log.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

TEST(OpenNetwork, ALineThatChangesNothingCausesNoOutput) {
  ServerOptions o = table();
  o.lines_per_second = 1'000'000;
  RunningServer srv(o);
  RawClient anna(srv.port()), ben(srv.port());
  anna.hello("Anna");
  ASSERT_FALSE(anna.until_type("state").is_null());
  ben.hello("Ben");
  ASSERT_FALSE(ben.until_type("state").is_null());
  std::string same;
  for (int i = 0; i < 500; ++i) same += kReadyTrue;
  anna.send(same + kReadyFalse);
  // Ben sees Anna ready, then Anna not ready, and nothing between.
  std::vector<json> seen;
  json last = ben.until([&](const json& m) {
    seen.push_back(m["ready"]);
    return m["type"] == "state" && m["ready"] == json({false, false});
  });
  ASSERT_FALSE(last.is_null());
  EXPECT_EQ(seen, (std::vector<json>{json({true, false}), json({false, false})}));
  EXPECT_TRUE(logged(srv, "1 ! ignored: ready unchanged"));
}

TEST(OpenNetwork, LinesOverTheRateAreIgnoredAndCountedInTheLog) {
  ServerOptions o = table();
  o.lines_per_second = 10;
  RunningServer srv(o);
  RawClient anna(srv.port()), ben(srv.port());
  anna.hello("Anna");
  ASSERT_FALSE(anna.until_type("state").is_null());
  ben.hello("Ben");
  ASSERT_FALSE(ben.until_type("state").is_null());
  constexpr int kToggles = 300;
  std::string toggles;
  for (int i = 0; i < kToggles; ++i) toggles += i % 2 ? kReadyFalse : kReadyTrue;
  ASSERT_TRUE(anna.send(toggles));

  // Every toggle is either sent to Ben as a state or counted as ignored, once.
  static const std::regex counted("1 ! ignored (\\d+) lines over the rate limit");
  std::size_t ignored = 0, states = 0;
  bool all = wait_for_log(srv, [&](const std::vector<std::string>& log) {
    ignored = 0;
    for (const std::string& l : log) {
      std::smatch m;
      if (std::regex_match(l, m, counted)) ignored += std::stoul(m[1]);
    }
    std::size_t sent = states_sent_to(log, 2);
    if (sent == 0) return false;
    states = sent - 1;  // all but the one after Ben's own hello
    return ignored + states >= kToggles;
  });
  EXPECT_TRUE(all) << ignored << " ignored, " << states << " sent";
  EXPECT_EQ(ignored + states, static_cast<std::size_t>(kToggles));
  EXPECT_LE(states, 60u) << "at most ten a second get through";
}

// ---- the traffic log ----

TEST(TrafficLog, APeersBytesNeverReachTheLogRaw) {
  std::string out;
  const std::pair<std::string, std::string> cases[] = {
      {"{\"type\": \"hello\", \"name\": \"\xc3\xb6\\\"\"}",
       "{\"type\": \"hello\", \"name\": \"\xc3\xb6\\\"\"}"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
      {"\xff\xc3\xb6", "\\xff\\xc3\\xb6"},  // not UTF-8: every byte outside ASCII escaped
  };
  for (const auto& [bytes, logged_as] : cases) {
    out.clear();
    append_printable(out, bytes);
    EXPECT_EQ(out, logged_as);
  }
  RunningServer srv(table());
  RawClient peer(srv.port());
  peer.send("\x1b]0;owned\x07\r\n{\"type\": \"hello\", \"name\": \"Anna\", \"token\": null}\n");
  ASSERT_FALSE(peer.until_type("ack").is_null());
  std::vector<std::string> log = srv.log_lines();
  EXPECT_NE(std::find(log.begin(), log.end(), "1 < \\x1b]0;owned\\x07"), log.end());
  for (const std::string& line : log) {
    for (char c : line) ASSERT_GE(static_cast<unsigned char>(c), 0x20) << line;
  }
}

}  // namespace
}  // namespace taluvo::server
