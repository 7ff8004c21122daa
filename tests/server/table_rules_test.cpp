// The rules that keep a table going, with a clock the tests move: a turn clock with the computer
// standing in, a seat that waits for a dropped player, a reset by agreement, the end of a game
// that stays on screen, and people before computer players.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "game_harness.h"
#include "server/game.h"

namespace taluvo::server {
namespace {

using nlohmann::json;
using testing::GameHarness;

// Clock values in milliseconds. The grace is longer than the turn, which is what lets a
// running-out turn end a dropped player's wait before the grace does.
constexpr std::int64_t kTurn = 10'000, kGrace = 30'000, kDelay = 600;

// A fixed seed gives every harness built from these options the same deal, so card and round
// checks repeat run after run.
GameOptions rules(int bots, int rounds = 10) {
  GameOptions o;
  o.bots = bots;
  o.rounds = rounds;
  o.bot_delay_ms = kDelay;
  o.seed = 9;
  o.turn_ms = kTurn;
  o.seat_grace_ms = kGrace;
  return o;
}

const std::string kReset = "{\"type\": \"reset\"}";

// The first card of the hand in the last state sent to `conn`; the caller must make sure that
// state exists and its hand is not empty.
int first_card(const GameHarness& h, ConnId conn) {
  return h.last(conn, "state")["hand"][0].get<int>();
}

// The card laid for `conn`'s seat in the last round, from the events everyone got.
int laid_for(const GameHarness& h, ConnId conn) {
  // The seat's id is looked up by `you_index` in `seat_ids`, then matched against `player_id` in
  // the last events message. A watcher (`you_index` -1) or a seat with no event gives -1.
  json state = h.last(conn, "state");
  json events = h.last(conn, "events");
  json ids = state["seat_ids"];
  int you = state["you_index"];
  for (const auto& e : events["events"]) {
    if (you >= 0 && e["player_id"] == ids[static_cast<std::size_t>(you)]) return e["card"];
  }
  return -1;
}

// Only an exact match among the harness notes counts, not a prefix.
bool noted(const GameHarness& h, const std::string& text) {
  return std::find(h.notes.begin(), h.notes.end(), text) != h.notes.end();
}

// Anna and one computer player in round 1, which started at 0.
struct OneRound {
  // Anna is the only person, so her ready starts the game at time 0. After the bot's delay of 600
  // only Anna's card holds round 1.
  OneRound() : h(rules(1)) {
    h.hello(1, "Anna");
    h.ready(1);
    EXPECT_TRUE(h.game.game_active());
    h.advance(kDelay);  // the computer player has chosen
  }
  GameHarness h;
};

// Each case gets a fresh table. `own_card` says whether Anna's answer still counted for round 1,
// and the turn-ran-out note must appear exactly when it did not.
TEST(TurnClock, AnAnswerInTimeCountsAndTheComputerChoosesWhenTheTurnRunsOut) {
  const struct {
    const char* what;
    std::int64_t answer_at;
    bool own_card;
  } cases[] = {
      {"just before the clock", kTurn - 1, true},
      {"at the clock", kTurn, false},
      {"long after", kTurn + 5'000, false},
  };
  for (const auto& c : cases) {
    OneRound t;
    int mine = first_card(t.h, 1);
    // Checks the round one millisecond before the answer or the clock, whichever is earlier: 9 998
    // for the first case, 9 999 for the others.
    t.h.advance(std::min(c.answer_at, kTurn) - 1);
    EXPECT_EQ(t.h.game.round(), 1) << c.what << ": nobody chose for Anna early";
    t.h.advance(c.answer_at);
    t.h.play(1, mine);
    EXPECT_EQ(t.h.game.round(), 2) << c.what;
    EXPECT_EQ(laid_for(t.h, 1) == mine, c.own_card) << c.what;
    EXPECT_EQ(noted(t.h, "turn ran out: the computer chose"), !c.own_card) << c.what;
  }
}

// Trace: round 1 runs out at 10 000 and round 2 at 20 000. Anna answers at 21 000 (round 4), which
// clears her two strikes. Rounds 4, 5 and 6 then run out at 31 000, 41 000 and 51 000, so round 7
// begins with Anna watching.
TEST(TurnClock, ThreeRunOutInARowAndThePlayerWatchesWhileTheComputerHoldsTheSeat) {
  GameHarness h(rules(1));
  h.hello(1, "Anna");
  h.ready(1);
  // Two rounds run out, an answer starts the count afresh, then three in a row.
  std::int64_t start = 0;
  auto idle_round = [&] {
    start += kTurn;
    h.advance(start);
  };
  idle_round();
  idle_round();
  h.advance(start + 1'000);
  h.play(1, first_card(h, 1));
  start += 1'000;
  EXPECT_EQ(h.game.round(), 4);
  idle_round();
  idle_round();
  EXPECT_GE(h.last(1, "state")["you_index"].get<int>(), 0) << "two in a row: still seated";
  idle_round();
  json st = h.last(1, "state");
  EXPECT_EQ(st["you_index"], -1) << "the third in a row: Anna watches";
  EXPECT_EQ(st["names"], json({"Anna", "Bot 1"})) << "the computer holds her seat";
  EXPECT_TRUE(noted(h, "moved to the watchers: 3 turns ran out"));
  // The rest of the game goes at the computer's pace: four rounds, one delay each.
  EXPECT_EQ(h.game.round(), 7);
  // Rounds 7 to 10 need one bot delay each, which is done by 51 000 + 4 × 600; the loop stops
  // early once game_over has come.
  for (int i = 1; i <= 4 && h.count(1, "game_over") == 0; ++i) h.advance(start + i * kDelay);
  EXPECT_EQ(h.count(1, "game_over"), 1u);
  // At the next game she sits down by declaring ready, not before.
  h.advance(h.now + kGameOverHoldMs);
  EXPECT_EQ(h.last(1, "state")["you_index"], -1);
  EXPECT_EQ(h.last(1, "state")["names"], json({"Bot 1"}));
  h.ready(1);
  EXPECT_EQ(h.last(1, "state")["you_index"], 0);
  EXPECT_TRUE(h.game.game_active());
}

TEST(TurnClock, AnIdlePlayersGameEndsWithinTheRoundsTimesTheTurn) {
  GameHarness h(rules(2, 10));
  h.hello(1, "Anna");
  h.ready(1);
  h.hello(2, "Ben");  // a watcher who sees it end
  std::int64_t t = 0;
  while (h.count(2, "game_over") == 0 && t <= 10 * kTurn + 10 * kDelay) h.advance(t += 100);
  EXPECT_EQ(h.count(2, "game_over"), 1u);
  // The bound is 30 000 for three idle turns plus 4 200 for the seven rounds the computer then
  // plays.
  EXPECT_LE(t, 3 * kTurn + 7 * kDelay) << "three turns, then the computer's pace";
}

// Anna, Ben and a computer player; Anna drops in round 2, which started at `round2`.
struct Dropped {
  // Round 1 ends at 600, when the bot chooses, and that becomes `round2`. The clock is then set
  // directly rather than advanced, so no due work runs before the drop at `round2` + 1 000. The
  // hand kept is the 9 cards left after round 1.
  explicit Dropped(GameOptions o) : h(std::move(o)) {
    h.hello(1, "Anna");
    token = h.last(1, "ack")["token"];
    h.hello(2, "Ben");
    h.ready(1);
    h.ready(2);
    h.play(1, first_card(h, 1));
    h.play(2, first_card(h, 2));
    h.advance(kDelay);
    EXPECT_EQ(h.game.round(), 2);
    round2 = h.now;
    hand = h.last(1, "state")["hand"];
    h.play(2, first_card(h, 2));
    h.now = round2 + 1'000;
    h.drop(1);
  }
  GameHarness h;
  std::string token;
  std::int64_t round2 = 0;
  json hand;
};

TEST(SeatGrace, BackInTimeThePlayerChoosesTheirOwnCardFromTheWholeHand) {
  GameOptions o = rules(1);
  o.turn_ms = 0;  // only the grace counts
  Dropped d(o);
  // The grace counts from the drop, not from the start of the round.
  std::int64_t dropped = d.round2 + 1'000;
  d.h.advance(dropped + kGrace - 1);
  EXPECT_EQ(d.h.game.round(), 2) << "the round waits";
  d.h.hello(3, "Anna", d.token);
  json back = d.h.last(3, "state");
  EXPECT_EQ(back["you_index"], 0);
  EXPECT_EQ(back["round"], 2);
  EXPECT_EQ(back["hand"], d.hand);
  EXPECT_EQ(back["waiting_for"], json({0}));
  // Far past the grace: Anna is back, so nothing may choose for her.
  d.h.advance(dropped + 10 * kGrace);
  EXPECT_EQ(d.h.game.round(), 2) << "back in control: the computer does not choose";
  // Takes the fourth card rather than the first, so that playing her own pick shows her choice
  // from the whole hand is kept.
  int mine = back["hand"][3];
  d.h.play(3, mine);
  EXPECT_EQ(d.h.game.round(), 3);
  EXPECT_EQ(laid_for(d.h, 3), mine);
}

TEST(SeatGrace, AfterTheGraceTheComputerPlaysUntilThePlayerReturns) {
  GameOptions o = rules(1);
  o.turn_ms = 0;
  Dropped d(o);
  // 600 + 1 000 + 30 000 = 31 600. After that the computer plays her seat with its usual delay, so
  // it chooses at 32 200.
  std::int64_t grace_ends = d.round2 + 1'000 + kGrace;
  d.h.advance(grace_ends + kDelay - 1);
  EXPECT_EQ(d.h.game.round(), 2);
  d.h.advance(grace_ends + kDelay);
  EXPECT_EQ(d.h.game.round(), 3) << "the computer chose once the grace was over";
  d.h.play(2, first_card(d.h, 2));
  d.h.advance(d.h.now + kDelay);
  EXPECT_EQ(d.h.game.round(), 4) << "and goes on at its own pace";
  d.h.hello(3, "Anna", d.token);
  // 7 cards means three were laid for her seat in rounds 1 to 3.
  EXPECT_EQ(d.h.last(3, "state")["hand"].size(), 7u);
  d.h.play(2, first_card(d.h, 2));
  d.h.advance(d.h.now + 100 * kDelay);
  EXPECT_EQ(d.h.game.round(), 4) << "back: the round waits for Anna's own card";
  d.h.play(3, first_card(d.h, 3));
  EXPECT_EQ(d.h.game.round(), 5);
}

// Default rules here: the turn ends at `round2` + 10 000, well before the grace would end at
// `round2` + 31 000.
TEST(SeatGrace, ATurnThatEndsFirstEndsTheWait) {
  Dropped d(rules(1));
  d.h.advance(d.round2 + kTurn - 1);
  EXPECT_EQ(d.h.game.round(), 2);
  d.h.advance(d.round2 + kTurn);
  EXPECT_EQ(d.h.game.round(), 3) << "the turn ran out before the grace";
  EXPECT_FALSE(noted(d.h, "turn ran out: the computer chose"))
      << "an absent player's turn is no strike against them";
}

TEST(SeatGrace, InTheLobbyADroppedSeatIsFreedWhenTheGraceEnds) {
  GameHarness h(rules(1));
  h.hello(1, "Anna");
  std::string token = h.last(1, "ack")["token"];
  h.hello(2, "Ben");
  // Setting `now` directly leaves no due work to run; the drop at 1 000 starts a grace that ends
  // at 31 000, which `next_due` reports.
  h.now = 1'000;
  h.drop(1);
  json st = h.last(2, "state");
  EXPECT_EQ(st["names"], json({"Anna", "Ben", "Bot 1"})) << "the seat is kept";
  EXPECT_EQ(st["waiting_names"], json({"Ben"})) << "the lobby waits for who is there";
  EXPECT_EQ(h.game.next_due(), 1'000 + kGrace);
  h.advance(1'000 + kGrace - 1);
  EXPECT_EQ(h.last(2, "state")["names"].size(), 3u);
  h.advance(1'000 + kGrace);
  EXPECT_EQ(h.last(2, "state")["names"], json({"Ben", "Bot 1"}));
  // Back within the grace: the same seat.
  h.hello(3, "Cleo");
  std::string cleo = h.last(3, "ack")["token"];
  // Cleo drops and returns at the same moment, well inside her grace, so her token gets back seat
  // 1.
  h.drop(3);
  h.hello(4, "Cleo", cleo);
  EXPECT_EQ(h.last(4, "state")["you_index"], 1);
  EXPECT_EQ(h.last(4, "state")["names"], json({"Ben", "Cleo", "Bot 1"}));
}

TEST(SeatGrace, ADropWhileTheCountdownRunsLeavesTheReadyToPlay) {
  GameOptions o = rules(0);
  o.start_countdown_ms = 60'000;
  GameHarness h(o);
  h.hello(1, "Anna");
  h.hello(2, "Ben");
  h.hello(3, "Cleo");
  h.ready(1);
  h.ready(2);
  ASSERT_EQ(h.game.phase(), Phase::Countdown);
  // With Cleo gone, everyone left is ready, so the game starts at once without waiting out the
  // countdown, and Cleo is not dealt in.
  h.drop(3);  // the one the others waited for
  EXPECT_TRUE(h.game.game_active());
  EXPECT_EQ(h.last(1, "state")["names"], json({"Anna", "Ben"})) << "not dealt in, not ready";
}

TEST(SameToken, ASecondConnectionTakesTheSeatOverAndTheFirstIsClosed) {
  OneRound t;
  std::string token = t.h.last(1, "ack")["token"];
  json hand = t.h.last(1, "state")["hand"];
  t.h.hello(2, "Anna on the phone", token);
  // The harness records connection 1 as closed by the game.
  EXPECT_EQ(t.h.closed, std::vector<ConnId>{1});
  json st = t.h.last(2, "state");
  EXPECT_EQ(st["you_index"], 0);
  EXPECT_EQ(st["hand"], hand);
  EXPECT_EQ(st["names"][0], "Anna on the phone");
  t.h.drop(1);  // the first connection's end changes nothing
  int mine = hand[1];
  t.h.play(2, mine);
  EXPECT_EQ(t.h.game.round(), 2);
  EXPECT_EQ(laid_for(t.h, 2), mine);
}

// Three people and one bot, so `scores` has four entries.
TEST(Reset, DuringAGameItNeedsMoreThanHalfOfThePeopleWithinThirtySeconds) {
  GameHarness h(rules(1));
  for (ConnId c = 1; c <= 3; ++c) h.hello(c, "P" + std::to_string(c));
  for (ConnId c = 1; c <= 3; ++c) h.ready(c);
  ASSERT_TRUE(h.game.game_active());
  h.say(1, kReset);
  EXPECT_TRUE(h.game.game_active()) << "one of three";
  EXPECT_TRUE(noted(h, "asks for a reset: 1 of 3"));
  // At exactly `kResetWindowMs` the ask from time 0 no longer counts, so this is again one of
  // three. One millisecond later, the asks from seats 2 and 3 make two of three, which is more
  // than half.
  h.now = kResetWindowMs;
  h.say(2, kReset);
  EXPECT_TRUE(h.game.game_active()) << "the first ask is too old now";
  h.now = kResetWindowMs + 1;
  h.say(3, kReset);
  EXPECT_FALSE(h.game.game_active()) << "two of three";
  EXPECT_EQ(h.last(1, "state")["scores"], json({0, 0, 0, 0}));

  // Those who dropped or watch do not count; a lone person resets at once.
  GameHarness two(rules(1));
  two.hello(1, "Anna");
  two.hello(2, "Ben");
  two.ready(1);
  two.ready(2);
  // Ben's drop leaves Anna as the only person, so her single ask is a majority.
  two.drop(2);
  two.say(1, kReset);
  EXPECT_FALSE(two.game.game_active());
}

TEST(GameEnd, TheLobbyStateWaitsForAChangeOrFiveSeconds) {
  const struct {
    const char* what;
    std::function<void(GameHarness&)> change;  // at 2 s after the end; none: nothing happens
    std::int64_t state_after;                  // when the lobby's state goes out
  } cases[] = {
      {"nothing happens", nullptr, kGameOverHoldMs},
      {"a player declares ready", [](GameHarness& h) { h.ready(1); }, 2'000},
      {"a player joins", [](GameHarness& h) { h.hello(9, "New"); }, 2'000},
      {"a watcher leaves", [](GameHarness& h) { h.drop(2); }, 2'000},
      {"a ready that changes nothing", [](GameHarness& h) { h.ready(1, false); }, kGameOverHoldMs},
  };
  for (const auto& c : cases) {
    // A one-round game ends at 600, when the bot lays its card. Each change comes 2 000 ms after
    // that end.
    GameHarness h(rules(1, 1));
    h.hello(1, "Anna");
    h.ready(1);
    h.hello(2, "Watcher");
    h.play(1, first_card(h, 1));
    h.advance(kDelay);
    ASSERT_EQ(h.count(1, "game_over"), 1u) << c.what;
    std::int64_t end = h.now;
    std::size_t states = h.count(1, "state");
    if (c.change) {
      h.now = end + 2'000;
      c.change(h);
    }
    h.advance(end + c.state_after - 1);
    // Only a state due later than the change can be checked for being held back until then.
    if (c.state_after > 2'000) {
      EXPECT_EQ(h.count(1, "state"), states) << c.what << ": held";
    }
    h.advance(end + c.state_after);
    EXPECT_GT(h.count(1, "state"), states) << c.what;
    // Even after the hold the state still carries the finished game's history.
    EXPECT_FALSE(h.last(1, "state")["round_history"].empty()) << c.what << ": the last table";
  }
}

TEST(SeatOrder, PeopleSitBeforeComputerPlayersAndTheLobbyNamesWhoIsNotReady) {
  GameHarness h(rules(3));
  h.hello(1, "Anna");
  h.hello(2, "Ben");
  json st = h.last(2, "state");
  EXPECT_EQ(st["names"], json({"Anna", "Ben", "Bot 1", "Bot 2", "Bot 3"}));
  EXPECT_EQ(st["you_index"], 1);
  // `waiting_for` holds the seats of the people not yet ready (seats 0 and 1); the bots are never
  // waited for.
  EXPECT_EQ(st["waiting_for"], json({0, 1}));
  EXPECT_EQ(st["waiting_names"], json({"Anna", "Ben"}));
  h.ready(1);
  EXPECT_EQ(h.last(2, "state")["waiting_names"], json({"Ben"}));
  h.drop(1);  // a seat freed in the lobby: the next person still sits before the computers
  // Anna dropped at time 0, so her lobby seat is freed at `kGrace`.
  h.advance(kGrace);
  h.hello(3, "Cleo");
  EXPECT_EQ(h.last(3, "state")["names"], json({"Ben", "Cleo", "Bot 1", "Bot 2", "Bot 3"}));
}

}  // namespace
}  // namespace taluvo::server
