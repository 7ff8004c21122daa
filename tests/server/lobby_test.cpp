// The lobby as one reconcile step after every input: whatever path leads to a table that can
// start, start a countdown or seat someone, it does; and a seat counts against the address that
// took it, wherever its player comes back from.
#include <gtest/gtest.h>

#include <algorithm>

#include "game_harness.h"
#include "server/game.h"

namespace taluvo::server {
namespace {

using nlohmann::json;
using testing::GameHarness;

GameOptions quick(int bots, int rounds) {
  GameOptions o;
  o.bots = bots;
  o.rounds = rounds;
  o.bot_delay_ms = 0;
  o.seed = 7;
  o.start_countdown_ms = 60'000;
  return o;
}

// One computer player and nine people at a full table, and a watcher who said ready for the
// next game. The people leave during the game; `stays` of them stay to its end.
struct FullTableAfterAGame {
  explicit FullTableAfterAGame(int stays) : h(quick(1, 2)) {
    for (ConnId c = 1; c <= 9; ++c) h.hello(c, "P" + std::to_string(c));
    h.hello(10, "Watcher");
    EXPECT_EQ(h.last(10, "state")["you_index"], -1);
    h.ready(10);
    EXPECT_NE(std::find(h.notes.begin(), h.notes.end(), "waits for a seat"), h.notes.end());
    for (ConnId c = 1; c <= 9; ++c) h.ready(c);
    EXPECT_EQ(h.game.phase(), Phase::Playing);
    for (ConnId c = 9; c > static_cast<ConnId>(stays); --c) h.drop(c);
    for (int step = 0; step < 20 && h.count(10, "game_over") == 0; ++step) {
      for (ConnId c = 1; c <= static_cast<ConnId>(stays); ++c) h.play_if_awaited(c);
      h.advance(h.now);
    }
    EXPECT_EQ(h.count(10, "game_over"), 1u);
    h.advance(h.now + kGameOverHoldMs);  // the end has been on screen
  }
  GameHarness h;
};

TEST(Lobby, AWatcherSeatedAtTheEndOfAGameStartsTheNextOrItsCountdown) {
  {
    SCOPED_TRACE("everyone else left: the watcher and the computer player start at once");
    FullTableAfterAGame t(0);
    json st = t.h.last(10, "state");
    EXPECT_EQ(st["names"], json({"Watcher", "Bot 1"}));
    EXPECT_EQ(t.h.game.phase(), Phase::Playing);
    EXPECT_TRUE(st["game_active"].get<bool>());
    EXPECT_EQ(st["hand"].size(), 10u);
  }
  {
    SCOPED_TRACE("one stayed, not ready yet: two are ready, so the countdown runs");
    FullTableAfterAGame t(1);
    json st = t.h.last(10, "state");
    EXPECT_EQ(st["names"], json({"P1", "Watcher", "Bot 1"}));
    EXPECT_EQ(st["ready"], json({false, true, false}));
    EXPECT_EQ(t.h.game.phase(), Phase::Countdown);
    ASSERT_EQ(t.h.game.next_due(), t.h.now + 60'000);
    t.h.advance(t.h.now + 60'000);
    EXPECT_EQ(t.h.game.phase(), Phase::Playing);
    EXPECT_EQ(t.h.last(10, "state")["names"], json({"Watcher", "Bot 1"}));
    EXPECT_EQ(t.h.last(1, "state")["you_index"], -1) << "the one who never said ready watches";
  }
}

TEST(Lobby, AHelloWithoutANameWatchesAndNeverTakesASeat) {
  GameHarness h(quick(1, 1));
  h.hello(1, "");
  EXPECT_EQ(h.count(1, "ack"), 1u);
  EXPECT_EQ(h.last(1, "state")["you_index"], -1);
  h.ready(1);
  h.hello(2, "Anna");
  json st = h.last(2, "state");
  EXPECT_EQ(st["names"], json({"Anna", "Bot 1"})) << "no seat for the nameless, ready or not";
  h.drop(1);
  h.ready(2);
  EXPECT_EQ(h.game.phase(), Phase::Playing) << "nobody waits for it";
}

TEST(Lobby, PhasesFollowTheTableWhateverTheInput) {
  GameHarness h(quick(0, 1));
  EXPECT_EQ(h.game.phase(), Phase::Lobby);
  h.hello(1, "Anna");
  h.hello(2, "Ben");
  h.hello(3, "Cleo");
  h.ready(1);
  EXPECT_EQ(h.game.phase(), Phase::Lobby) << "one ready is no countdown";
  h.ready(2);
  EXPECT_EQ(h.game.phase(), Phase::Countdown);
  h.drop(3);  // the one everyone waited for leaves: the rest are all ready
  EXPECT_EQ(h.game.phase(), Phase::Playing);
  h.play_if_awaited(1);
  h.play_if_awaited(2);
  EXPECT_EQ(h.count(1, "game_over"), 1u);
  EXPECT_EQ(h.game.phase(), Phase::Lobby);
  EXPECT_EQ(h.game.next_due(), h.now + kGameOverHoldMs) << "the end shows, then the lobby";
  h.advance(h.now + kGameOverHoldMs);
  EXPECT_EQ(h.game.next_due(), std::nullopt);
}

TEST(Lobby, ASeatCountsAgainstTheAddressThatTookItWhereverItsPlayerReturnsFrom) {
  GameOptions o = quick(0, 10);
  o.seats_per_address = 4;
  GameHarness h(o);
  std::vector<std::string> tokens;
  for (ConnId c = 1; c <= 4; ++c) {
    h.hello(c, "A", "", "10.0.0.1");
    tokens.push_back(h.last(c, "ack")["token"]);
  }
  for (ConnId c = 5; c <= 8; ++c) h.hello(c, "B", "", "10.0.0.2");
  ASSERT_EQ(h.game.seats().size(), 8u);
  // The second address takes over the first one's seats by their tokens...
  for (ConnId c = 9; c <= 12; ++c) {
    h.hello(c, "A", tokens[c - 9], "10.0.0.2");
    EXPECT_GE(h.last(c, "state")["you_index"].get<int>(), 0);
  }
  EXPECT_EQ(h.closed, (std::vector<ConnId>{1, 2, 3, 4}));
  for (ConnId c = 1; c <= 4; ++c) h.drop(c);
  // ...and the first address comes again: its share is still taken.
  h.hello(13, "A2", "", "10.0.0.1");
  h.hello(14, "A3", "", "10.0.0.1");
  EXPECT_EQ(h.game.seats().size(), 8u) << "two addresses, four seats each";
  EXPECT_EQ(h.game.watchers(), (std::vector<ConnId>{13, 14}));
  // A seat the first address took is given up: one of its watchers sits down.
  h.drop(9);
  EXPECT_EQ(h.game.watchers(), std::vector<ConnId>{14});
}

}  // namespace
}  // namespace taluvo::server
