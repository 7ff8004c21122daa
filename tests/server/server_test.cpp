// The server over real sockets: reconnection and hostile clients. The executable itself, with
// its signals, is in server_executable_posix_test.cpp.
#include "server/server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "message_check.h"
#include "server_fixture.h"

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

}  // namespace
}  // namespace taluvo::server
