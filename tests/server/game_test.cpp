/*
 * Each test drives a Game through GameHarness, with no sockets: it feeds hello, ready, play and
 * reset lines or moves the clock, then checks the parsed messages filed per connection, the notes,
 * the closed connections and the Game's own accessors. Time moves only when a test sets h.now or
 * calls advance, so every due time is an exact number. The Game tests cover the lobby, rounds,
 * whole games, bad input, reconnecting by token, watchers and seed determinism. The OpenTable
 * tests add a per-address seat cap and a start countdown, and one Token test checks random_token.
 */
#include "server/game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "game_harness.h"
#include "server/token.h"

namespace taluvo::server {
namespace {

using nlohmann::json;
using testing::GameHarness;

// nlohmann's get throws if an element cannot become an int, so a hand or row holding anything else
// fails the test with an exception instead of being skipped.
std::vector<int> ints(const json& list) {
  return list.get<std::vector<int>>();
}

// round_history is a list of rows, one per round, each indexed by seat. Each seat's column must
// add up to its score: rows [2,0] and [3,1] require scores [5,1]. An empty history requires every
// score to be 0.
void expect_sum_of_history_is_score(const json& msg) {
  const json& history = msg["round_history"];
  for (std::size_t seat = 0; seat < msg["scores"].size(); ++seat) {
    int sum = 0;
    for (const auto& round : history) sum += round[seat].get<int>();
    EXPECT_EQ(sum, msg["scores"][seat].get<int>()) << "seat " << seat << " in " << msg.dump();
  }
}

// Two humans and no bots, so only the two ready flags decide when the game starts.
TEST(Game, LobbySeatsPlayersAndStartsWhenEveryHumanIsReady) {
  GameHarness h(0);
  h.hello(1, "Anna");
  // Tokens come from the harness counter, which starts at 0, so the first one issued is always
  // tok1.
  EXPECT_EQ(h.last(1, "ack")["token"], "tok1");
  json st = h.last(1, "state");
  EXPECT_EQ(st["you_index"], 0);
  EXPECT_EQ(st["names"], json({"Anna"}));
  EXPECT_EQ(st["round"], 0);
  EXPECT_FALSE(st["game_active"].get<bool>());

  h.ready(1);  // one seat is not a game
  EXPECT_FALSE(h.game.game_active());
  h.hello(2, "Ben");
  EXPECT_EQ(h.last(2, "state")["you_index"], 1);
  EXPECT_EQ(h.last(1, "state")["names"], json({"Anna", "Ben"}));
  EXPECT_EQ(h.last(1, "state")["ready"], json({true, false}));
  EXPECT_FALSE(h.game.game_active());

  h.ready(2);
  ASSERT_TRUE(h.game.game_active());
  std::set<int> cards;
  for (ConnId c : {1, 2}) {
    json s = h.last(c, "state");
    EXPECT_EQ(s["round"], 1);
    EXPECT_TRUE(s["game_active"].get<bool>());
    // The default is 10 rounds, and each hand holds one card per round.
    EXPECT_EQ(s["hand"].size(), 10u);
    EXPECT_EQ(s["waiting_for"], json({0, 1}));
    EXPECT_EQ(s["waiting_names"], json({"Anna", "Ben"}));
    for (int card : ints(s["hand"])) cards.insert(card);
  }
  json rows = h.last(1, "state")["rows"];
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 1u);
    cards.insert(row[0].get<int>());
  }
  // Two hands of 10 plus one starting card in each of 4 rows make 24. A set of that size means no
  // card was dealt twice across hands and rows, and it also pins the row count at 4.
  EXPECT_EQ(cards.size(), 24u);  // all dealt cards distinct
  EXPECT_GE(*cards.begin(), 1);
  EXPECT_LE(*cards.rbegin(), 104);
}

TEST(Game, RoundResolvesOnceEverySeatHasChosen) {
  GameHarness h(0);
  h.hello(1, "Anna");
  h.hello(2, "Ben");
  h.ready(1);
  h.ready(2);
  json start = h.last(1, "state");
  // hand[3] is used so the test does not depend on the first card being the one played.
  int a = h.last(1, "state")["hand"][3];
  int b = h.last(2, "state")["hand"][0];

  h.play(1, a);
  json mid = h.last(2, "state");
  EXPECT_EQ(mid["round"], 1);
  EXPECT_EQ(mid["waiting_for"], json({1}));
  EXPECT_EQ(mid["waiting_names"], json({"Ben"}));
  json mine = h.last(1, "state")["hand"];
  EXPECT_EQ(mine.size(), 9u);
  EXPECT_EQ(std::count(mine.begin(), mine.end(), a), 0);
  // Nothing is resolved while one seat is still choosing, so no events message has been sent yet.
  EXPECT_EQ(h.count(1, "events"), 0u);

  h.play(2, b);
  json events = h.last(1, "events");
  ASSERT_EQ(events["events"].size(), 2u);
  // Both seats receive one identical events message for the round.
  EXPECT_EQ(events, h.last(2, "events"));
  // Laid in ascending order, each by the seat's id.
  json ids = start["seat_ids"];
  const json& first = events["events"][0];
  const json& second = events["events"][1];
  EXPECT_EQ(first["card"], std::min(a, b));
  EXPECT_EQ(second["card"], std::max(a, b));
  // The lower card is laid first. If a < b it is Anna's card, so it carries seat 0's id from the
  // state sent at the start.
  EXPECT_EQ(first["player_id"], a < b ? ids[0] : ids[1]);
  EXPECT_EQ(second["player_id"], a < b ? ids[1] : ids[0]);

  json next = h.last(1, "state");
  EXPECT_EQ(next["round"], 2);
  EXPECT_EQ(next["waiting_for"], json({0, 1}));
  ASSERT_EQ(next["round_history"].size(), 1u);
  // Row 0, column 0 is Anna's points for round 1. They come from whichever event laid her card a:
  // the first event when a < b, otherwise the second.
  EXPECT_EQ(next["round_history"][0][0],
            a < b ? first["taken_bullheads"] : second["taken_bullheads"]);
  expect_sum_of_history_is_score(next);
}

TEST(Game, WholeGameEndsWithGameOverThenALobbyState) {
  // Three bots, four rounds and the default delay of 0, so bots move on any advance.
  GameHarness h(3, 4);
  h.hello(1, "Anna");
  h.ready(1);
  ASSERT_TRUE(h.game.game_active());
  // advance(h.now) never moves the clock, which stays at 0. The bound of 100 steps only guards
  // against a game that never ends.
  for (int step = 0; step < 100 && h.count(1, "game_over") == 0; ++step) {
    h.advance(h.now);
    h.play_if_awaited(1);
  }
  ASSERT_EQ(h.count(1, "game_over"), 1u);
  // One events message per round: 4 rounds give 4.
  EXPECT_EQ(h.count(1, "events"), 4u);
  EXPECT_EQ(h.game.games_finished(), 1u);

  // game_over comes last; the lobby state follows once the end has been on screen (or sooner,
  // at the first change), and both agree on the result.
  const auto& inbox = h.inbox[1];
  json over = inbox.back();
  ASSERT_EQ(over["type"], "game_over");
  // The clock is at 0 here. At kGameOverHoldMs - 1 game_over is still the last message; one ms
  // later the lobby state arrives.
  h.advance(h.now + kGameOverHoldMs - 1);
  ASSERT_EQ(inbox.back()["type"], "game_over");
  h.advance(h.now + 1);
  json after = inbox.back();
  ASSERT_EQ(after["type"], "state");
  EXPECT_EQ(over["names"], json({"Anna", "Bot 1", "Bot 2", "Bot 3"})) << "people sit first";
  EXPECT_EQ(over["round_history"].size(), 4u);
  expect_sum_of_history_is_score(over);
  EXPECT_EQ(after["scores"], over["scores"]);
  EXPECT_EQ(after["round_history"], over["round_history"]);
  EXPECT_FALSE(after["game_active"].get<bool>());
  EXPECT_EQ(after["ready"], json({false, false, false, false}));
  EXPECT_EQ(after["hand"], json::array());
  // In the lobby, waiting_for lists only seats not yet ready. The bots count as ready, so only
  // Anna's index 0 remains.
  EXPECT_EQ(after["waiting_for"], json({0})) << "the lobby waits for Anna to be ready";
  EXPECT_EQ(after["waiting_names"], json({"Anna"}));

  // Each event's points are the ones its seat's round column shows.
  int total = 0;
  // Placing a card scores 0 and every other event scores more than 0. Summed over all events, the
  // points must equal the sum of the final scores.
  for (const auto& m : inbox) {
    if (m["type"] != "events") continue;
    for (const auto& e : m["events"]) {
      total += e["taken_bullheads"].get<int>();
      if (e["type"] == "place_card") {
        EXPECT_EQ(e["taken_bullheads"], 0);
      } else {
        EXPECT_GT(e["taken_bullheads"], 0);
      }
    }
  }
  int scores = 0;
  for (const auto& s : over["scores"]) scores += s.get<int>();
  EXPECT_EQ(total, scores);

  // A new game needs the human's ready again; then it deals afresh.
  h.advance(h.now + 1000);
  // A whole second with nobody ready does not start a new game.
  EXPECT_FALSE(h.game.game_active());
  h.ready(1);
  EXPECT_TRUE(h.game.game_active());
  json fresh = h.last(1, "state");
  EXPECT_EQ(fresh["round"], 1);
  EXPECT_EQ(fresh["scores"], json({0, 0, 0, 0}));
  EXPECT_EQ(fresh["round_history"], json::array());
  // Bot seats show as ready at once. Only the human's flag had to be set again.
  EXPECT_EQ(fresh["ready"], json({true, true, true, true}));
}

TEST(Game, ResetEndsTheGameAtOnceAndClearsTheTable) {
  // Two bots with no delay. After Anna plays, advance(0) lets them finish round 1.
  GameHarness h(2);
  h.hello(1, "Anna");
  h.ready(1);
  h.play_if_awaited(1);
  h.advance(0);
  ASSERT_EQ(h.last(1, "state")["round"], 2);
  h.say(1, "{\"type\": \"reset\"}");
  json st = h.last(1, "state");
  EXPECT_FALSE(st["game_active"].get<bool>());
  EXPECT_EQ(st["round"], 0);
  EXPECT_EQ(st["ready"], json({false, false, false}));
  // Three seats (Anna and two bots) and four empty rows: reset removes even the row starters.
  EXPECT_EQ(st["rows"], json({json::array(), json::array(), json::array(), json::array()}));
  EXPECT_EQ(st["scores"], json({0, 0, 0}));
  EXPECT_EQ(st["round_history"], json::array());
  EXPECT_EQ(st["hand"], json::array());
  EXPECT_EQ(h.count(1, "game_over"), 0u);
  h.advance(10'000);  // no bot plays outside a game
  // An unchanged state after 10 seconds means no bot played and no new state line was sent.
  EXPECT_EQ(h.last(1, "state"), st);
}

TEST(Game, LinesThatMeanNothingAreIgnoredAndNoted) {
  GameHarness h(0);
  // Connection 9 is opened but never greeted, so the first cases test input before hello.
  h.game.connect(9);
  struct Case {
    const char* what;
    ConnId conn;
    std::string line;
  } before_hello[] = {
      {"play before hello", 9, "{\"type\": \"play\", \"card\": 5}"},
      {"garbage", 9, "\x01\xff not json"},
  };
  for (const auto& c : before_hello) {
    // Neither a play nor bytes that are not JSON produce any line for an ungreeted connection.
    EXPECT_TRUE(h.say(c.conn, c.line).empty()) << c.what;
  }
  h.hello(1, "Anna");
  h.hello(2, "Ben");
  h.ready(1);
  h.ready(2);
  json hand = h.last(1, "state")["hand"];
  int held = hand[0];
  // The smallest positive number not in the hand: a hand holding 1 and 2 but not 3 gives 3.
  int not_held = 1;
  while (std::find(hand.begin(), hand.end(), not_held) != hand.end()) ++not_held;
  // Notes made during setup are left out, so each case below must add exactly one.
  std::size_t notes_before = h.notes.size();
  Case cases[] = {
      {"empty line", 1, ""},
      {"a list", 1, "[1, 2]"},
      {"two objects", 1, "{\"type\": \"reset\"} {\"type\": \"reset\"}"},
      {"no type", 1, "{\"card\": 5}"},
      {"unknown type", 1, "{\"type\": \"cheat\"}"},
      {"card not held", 1, "{\"type\": \"play\", \"card\": " + std::to_string(not_held) + "}"},
      {"card as text", 1, "{\"type\": \"play\", \"card\": \"" + std::to_string(held) + "\"}"},
      {"card as float", 1, "{\"type\": \"play\", \"card\": " + std::to_string(held) + ".0}"},
      {"huge number", 1, "{\"type\": \"play\", \"card\": 1e400}"},
      {"ready not a flag", 1, "{\"type\": \"ready\", \"value\": 1}"},
      {"second hello", 1, "{\"type\": \"hello\", \"name\": \"X\", \"token\": null}"},
      {"deep nesting", 1, std::string(100000, '[') + std::string(100000, ']')},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(h.say(c.conn, c.line).empty()) << c.what;
    // Every ignored line must leave the hand as it was, so nothing was played as a side effect.
    EXPECT_EQ(h.last(1, "state")["hand"], hand) << c.what;
  }
  EXPECT_EQ(h.notes.size() - notes_before, std::size(cases));

  h.play(1, held);
  EXPECT_EQ(h.last(1, "state")["hand"].size(), 9u);
  // A seat may choose only once per round. The second play sends nothing and the hand keeps its 9
  // cards.
  EXPECT_TRUE(h.say(1, "{\"type\": \"play\", \"card\": " + std::to_string(hand[1].get<int>()) + "}")
                  .empty())
      << "a second play in the same round";
  EXPECT_EQ(h.last(1, "state")["hand"].size(), 9u);
}

TEST(Game, DroppedPlayerIsPlayedByTheComputerAndGetsTheSeatBackByToken) {
  GameHarness h(1, 10, 5, /*delay=*/600);
  h.hello(1, "Anna");
  std::string token = h.last(1, "ack")["token"];
  h.ready(1);
  // The game started at 0 and the bot's delay is 600, so the bot plays round 1 at 600. Anna's play
  // then resolves it.
  h.advance(600);  // the bot plays round 1
  h.play_if_awaited(1);
  ASSERT_EQ(h.last(1, "state")["round"], 2);
  json hand = h.last(1, "state")["hand"];
  std::int64_t dropped_at = 1000;
  // The clock is set directly, without advance, so the drop is stamped at 1000 and nothing is due
  // before it.
  h.now = dropped_at;
  h.drop(1);

  // Nobody plays for the seat before the delay; then the computer does, and the game goes on.
  h.advance(dropped_at + 599);
  EXPECT_EQ(h.game.round(), 2);
  EXPECT_EQ(h.game.seats()[0].hand.size(), 9u);
  // Exactly 600 ms after the drop the computer plays seat 0's card. Round 3 starting at 1600 shows
  // both seats had chosen by then.
  h.advance(dropped_at + 600);
  EXPECT_EQ(h.game.round(), 3);
  EXPECT_EQ(h.game.seats()[0].hand.size(), 8u);

  h.hello(3, "Anna again", token);
  EXPECT_EQ(h.last(3, "ack")["token"], token);
  json back = h.last(3, "state");
  EXPECT_EQ(back["you_index"], 0);
  EXPECT_EQ(back["round"], 3);
  EXPECT_EQ(back["hand"].size(), 8u);
  // Every card left in the returned hand was in the hand before the drop, so the computer played
  // from that seat's own cards.
  for (const auto& card : back["hand"]) {
    EXPECT_NE(std::find(hand.begin(), hand.end(), card), hand.end()) << "card " << card;
  }
  EXPECT_EQ(back["names"][0], "Anna again");
  // Back in control: the computer no longer plays for this seat.
  h.advance(h.now + 100'000);
  EXPECT_EQ(h.game.round(), 3);
  EXPECT_EQ(back["waiting_for"], json({0, 1}));
}

TEST(Game, PlayerWhoLeavesForGoodStillLetsTheGameFinish) {
  // No bots and three rounds. Anna drops right after the start, and with a delay of 0 the computer
  // plays her seat on each advance.
  GameHarness h(0, 3);
  h.hello(1, "Anna");
  h.hello(2, "Ben");
  h.ready(1);
  h.ready(2);
  h.drop(1);
  for (int step = 0; step < 50 && h.count(2, "game_over") == 0; ++step) {
    h.advance(h.now + 1000);
    h.play_if_awaited(2);
  }
  ASSERT_EQ(h.count(2, "game_over"), 1u);
  EXPECT_EQ(h.last(2, "game_over")["names"], json({"Anna", "Ben"}));
  // In the lobby after the hold, Anna's seat has no connection and is removed. Her column leaves
  // round_history, and Ben moves from index 1 to index 0 with the same score.
  h.advance(h.now + kGameOverHoldMs);
  // Back in the lobby, the absent player's seat and history column are gone.
  json lobby = h.last(2, "state");
  EXPECT_EQ(lobby["names"], json({"Ben"}));
  EXPECT_EQ(lobby["you_index"], 0);
  EXPECT_EQ(lobby["round_history"].size(), 3u);
  EXPECT_EQ(lobby["round_history"][0].size(), 1u);
  EXPECT_EQ(lobby["scores"][0], h.last(2, "game_over")["scores"][1]);
}

TEST(Game, LateComersWatchUntilTheGameEndsAndTheTableHoldsTen) {
  // Eight bots plus two humans fill all 10 seats.
  GameHarness h(8);
  h.hello(1, "Anna");
  h.hello(2, "Ben");
  EXPECT_EQ(h.last(2, "state")["names"].size(), 10u);
  h.hello(3, "Cleo");  // table full
  EXPECT_EQ(h.last(3, "state")["you_index"], -1);
  EXPECT_EQ(h.game.watchers(), std::vector<ConnId>{3});
  EXPECT_EQ(h.last(3, "state")["hand"], json::array());
  h.ready(3);
  // A watcher's ready is not ignored but noted with this exact text, and it is kept for later.
  EXPECT_NE(std::find(h.notes.begin(), h.notes.end(), "waits for a seat"), h.notes.end());
  h.drop(2);  // lobby: the seat is free again and the watcher takes it, ready as it said
  // Dropping Ben in the lobby frees his seat. Cleo takes index 1, and her earlier ready is applied
  // to it.
  EXPECT_EQ(h.last(3, "state")["you_index"], 1) << "after Anna, before the computer players";
  EXPECT_EQ(h.game.watchers(), std::vector<ConnId>{});
  EXPECT_EQ(h.last(3, "state")["names"][1], "Cleo");
  EXPECT_EQ(h.last(3, "state")["ready"][1], true);
  h.ready(1);
  ASSERT_TRUE(h.game.game_active());
  // Ten hands of 10 plus 4 row starters use all 104 cards.
  EXPECT_EQ(h.game.seats().size(), 10u);  // 10 hands and 4 rows use all 104 cards
  // A connection that never says hello is neither greeted nor a watcher. Dora's hello during a
  // game makes her a greeted watcher.
  h.game.connect(5);                      // no hello: neither greeted nor watching
  h.hello(4, "Dora");
  EXPECT_EQ(h.last(4, "state")["you_index"], -1);
  EXPECT_TRUE(h.last(4, "state")["game_active"].get<bool>());
  EXPECT_EQ(h.game.watchers(), std::vector<ConnId>{4});
  EXPECT_TRUE(h.game.greeted(4));
  EXPECT_FALSE(h.game.greeted(5));
}

TEST(Game, EveryWatcherGetsTheSameStateLineRenderedOnce) {
  GameHarness h(1);
  h.hello(1, "Anna");
  h.ready(1);
  ASSERT_TRUE(h.game.game_active());
  for (ConnId c = 2; c <= 4; ++c) h.hello(c, "Watcher");
  int card = h.last(1, "state")["hand"][0];
  // receive is called directly and the actions are drained without pump, so the shared_ptr lines
  // can be compared before parsing.
  h.game.receive(1, "{\"type\": \"play\", \"card\": " + std::to_string(card) + "}", 0);
  std::map<ConnId, std::shared_ptr<const std::string>> states;
  for (const Action& a : h.game.take_actions()) {
    if (a.kind == Action::Kind::Send && a.state) states[a.conn] = a.line;
  }
  ASSERT_EQ(states.size(), 4u);
  // EXPECT_EQ on shared_ptrs compares the pointers, so the three watchers were sent one string
  // object, rendered once.
  EXPECT_EQ(states[2], states[3]);
  EXPECT_EQ(states[3], states[4]);
  EXPECT_EQ(json::parse(*states[2])["you_index"], -1);
  EXPECT_EQ(json::parse(*states[1])["you_index"], 0) << "a seat gets its own, with its hand";
}

TEST(Game, SameTokenOnASecondConnectionSupersedesTheFirst) {
  GameHarness h(1);
  h.hello(1, "Anna");
  std::string token = h.last(1, "ack")["token"];
  h.hello(2, "Anna", token);
  // The second hello with the same token closes connection 1. Connection 2 takes seat 0 at a table
  // of Anna and one bot.
  EXPECT_EQ(h.closed, std::vector<ConnId>{1});
  EXPECT_EQ(h.last(2, "state")["you_index"], 0);
  EXPECT_EQ(h.last(2, "state")["names"].size(), 2u);
  // Connection 1 no longer owns the seat, so its disconnect neither removes the seat nor clears
  // seat 0's connection.
  h.drop(1);  // the old connection closing later changes nothing
  EXPECT_EQ(h.game.seats().size(), 2u);
  EXPECT_TRUE(h.game.seats()[0].conn.has_value());
}

TEST(Game, UnknownTokenGetsANewOneAndNamesAreCapped) {
  GameHarness h(0);
  std::string name;
  // 100 two-byte sequences make 200 bytes. The kept name is 2 * kMaxNameCodePoints bytes, so the
  // cap counts code points and cuts between them.
  for (int i = 0; i < 100; ++i) name += "\xc3\xb6";  // 100 times a two-byte letter
  h.hello(1, name, "never-issued");
  // A token the game never issued is replaced by a fresh one, here the first, tok1.
  EXPECT_EQ(h.last(1, "ack")["token"], "tok1");
  EXPECT_EQ(h.last(1, "state")["names"][0].get<std::string>().size(), 2 * kMaxNameCodePoints);
}

TEST(Game, SameSeedSameGameOtherSeedOtherDeal) {
  // Plays a whole game with three bots and the given seed, and returns every message connection 1
  // received, one dump per line.
  auto run = [](std::uint64_t seed) {
    GameHarness h(3, 10, seed);
    h.hello(1, "Anna");
    h.ready(1);
    for (int step = 0; step < 100 && h.count(1, "game_over") == 0; ++step) {
      h.advance(0);
      h.play_if_awaited(1);
    }
    std::string all;
    for (const auto& m : h.inbox[1]) all += m.dump() + "\n";
    return all;
  };
  std::string a = run(42);
  EXPECT_NE(a.find("game_over"), std::string::npos);
  // Each run's harness counts tokens from 0, so the token is identical too. Equal text means equal
  // deals, bot moves and scores.
  EXPECT_EQ(a, run(42));
  EXPECT_NE(a, run(43));
}

TEST(Game, BotsAloneNeverStartAndAGameOfBotsRunsToTheEnd) {
  GameHarness h(10);
  // With ten bots and no humans, nobody is ready to start a game, so advance alone starts nothing.
  h.advance(0);
  EXPECT_FALSE(h.game.game_active());
  h.game.start_game(0);
  // start_game forces a start. With a delay of 0, one advance plays all 10 rounds, ending with
  // empty hands and one finished game.
  h.advance(0);  // no delay: one call plays every round
  EXPECT_FALSE(h.game.game_active());
  EXPECT_EQ(h.game.games_finished(), 1u);
  EXPECT_EQ(h.game.round_history().size(), 10u);
  for (const Seat& s : h.game.seats()) EXPECT_TRUE(s.hand.empty());
}

// ---- an open table: squatters, silent seats and lines that change nothing ----

GameOptions open_table(int bots = 0) {
  // A one-hour bot delay is far beyond any time these tests advance to, so no computer move
  // happens in them. A start countdown of 60 s and a limit of four seats per address.
  GameOptions o;
  o.bots = bots;
  o.bot_delay_ms = 3'600'000;
  o.seats_per_address = 4;
  o.start_countdown_ms = 60'000;
  return o;
}

TEST(OpenTable, OneAddressTakesAtMostItsShareOfSeats) {
  GameHarness h(open_table(3));
  for (ConnId c = 1; c <= 7; ++c) h.hello(c, "Squat", "", "10.0.0.2");
  // Seven connections from one address: four get seats beside the three bots, and connections 5, 6
  // and 7 watch.
  EXPECT_EQ(h.game.seats().size(), 7u) << "three bots and four of the seven";
  EXPECT_EQ(h.game.watchers(), (std::vector<ConnId>{5, 6, 7}));
  h.hello(8, "Honest", "", "10.0.0.3");
  // Another address is not held back by the squatters' limit and sits at index 4, after the four
  // seats taken.
  EXPECT_EQ(h.last(8, "state")["you_index"], 4) << "a seat is left for someone else";
  h.hello(9, "NoAddress");  // unknown address: not limited
  EXPECT_EQ(h.last(9, "state")["you_index"], 5);

  // A seat of that address frees up: a waiting connection from it takes it, and no more.
  h.drop(2);
  EXPECT_EQ(h.game.watchers(), (std::vector<ConnId>{6, 7}));
  EXPECT_GE(h.last(5, "state")["you_index"].get<int>(), 0);
  // A watcher over the limit that says ready stays a watcher.
  h.ready(6);
  EXPECT_EQ(h.last(6, "state")["you_index"], -1);
  EXPECT_EQ(h.notes.back(), "ignored: ready without seat or flag");
}

TEST(OpenTable, StartCountdownBenchesSeatsThatNeverReady) {
  GameHarness h(open_table());
  h.hello(1, "Anna", "", "a");
  h.hello(2, "Ben", "", "b");
  h.hello(3, "Squat", "", "c");
  h.ready(1);
  EXPECT_EQ(h.game.next_due(), std::nullopt) << "one ready seat starts nothing";
  h.now = 1'000;
  h.ready(2);
  // The second ready at time 1000 starts the countdown, due at 1000 + 60000 = 61000. The advance
  // stops 1 ms short of that.
  EXPECT_EQ(h.game.next_due(), 61'000);
  h.advance(60'999);
  EXPECT_FALSE(h.game.game_active());

  // Someone unready again stops the countdown; ready again starts a new one.
  h.ready(2, false);
  EXPECT_EQ(h.game.next_due(), std::nullopt);
  // The clock is now 60999, so a new countdown is due at 60999 + 60000.
  h.ready(2);
  EXPECT_EQ(h.game.next_due(), 60'999 + 60'000);
  h.advance(60'999 + 60'000);
  // When the countdown expires, the game starts with the two ready seats. Squat, who never said
  // ready, is benched to watcher.
  ASSERT_TRUE(h.game.game_active());
  EXPECT_EQ(h.game.seats().size(), 2u);
  EXPECT_EQ(h.last(1, "state")["names"], json({"Anna", "Ben"}));
  EXPECT_EQ(h.last(3, "state")["you_index"], -1) << "the silent seat now watches";
  EXPECT_EQ(h.game.watchers(), std::vector<ConnId>{3});

  // After the game (both players reset it) the benched watcher is not seated unasked; saying
  // ready seats it.
  h.say(1, "{\"type\": \"reset\"}");
  h.say(2, "{\"type\": \"reset\"}");
  // After the reset the lobby still seats only Anna and Ben. Cleo gets seat 2 only when she says
  // ready.
  EXPECT_EQ(h.last(1, "state")["names"], json({"Anna", "Ben"}));
  h.ready(3);
  EXPECT_EQ(h.last(3, "state")["you_index"], 2);
  EXPECT_EQ(h.last(1, "state")["ready"], json({false, false, true}));
}

TEST(OpenTable, AFullTableOfSilentSeatsIsFreedForWatchersWhoWantToPlay) {
  GameHarness h(open_table());
  // Ten squatters from ten addresses fill the table, so Anna and Ben can only watch.
  for (ConnId c = 1; c <= 10; ++c) h.hello(c, "Squat", "", "s" + std::to_string(c));
  h.hello(11, "Anna", "", "a");
  h.hello(12, "Ben", "", "b");
  ASSERT_EQ(h.game.watchers(), (std::vector<ConnId>{11, 12}));
  h.ready(11);
  EXPECT_EQ(h.game.next_due(), std::nullopt) << "one player alone starts nothing";
  // Ben's ready sends no line, yet two ready watchers start a countdown due at 0 + 60000.
  EXPECT_TRUE(h.say(12, "{\"type\": \"ready\", \"value\": true}").empty())
      << "nothing anyone sees has changed";
  ASSERT_EQ(h.game.next_due(), 60'000);
  h.advance(60'000);
  ASSERT_TRUE(h.game.game_active());
  EXPECT_EQ(h.last(11, "state")["names"], json({"Anna", "Ben"}));
  // At expiry the ten never-ready squatters are benched, and the two watchers who wanted to play
  // are seated.
  EXPECT_EQ(h.game.watchers().size(), 10u);

  // Changing its mind stops the countdown it started.
  GameHarness g(open_table(1));
  // Nine squatters and one bot fill the ten seats, so Anna watches.
  for (ConnId c = 1; c <= 9; ++c) g.hello(c, "Squat", "", "s" + std::to_string(c));
  g.hello(10, "Anna", "", "a");
  g.ready(10);
  ASSERT_EQ(g.game.next_due(), 60'000) << "a computer player and Anna";
  g.ready(10, false);
  EXPECT_EQ(g.game.next_due(), std::nullopt);
  g.ready(10);
  // Anna's drop removes the only waiting person, and the countdown stops with her.
  g.drop(10);
  EXPECT_EQ(g.game.next_due(), std::nullopt) << "gone, so no longer waiting";
}

TEST(OpenTable, CountdownNeedsAReadyPersonAndEndsWhenEveryoneIsReady) {
  GameHarness h(open_table(2));
  h.hello(1, "Anna", "", "a");
  // The two bots count as ready, but no person is ready, so no countdown starts.
  EXPECT_EQ(h.game.next_due(), std::nullopt) << "two ready bots and nobody else ready";
  h.hello(2, "Ben", "", "b");
  h.ready(1);
  ASSERT_EQ(h.game.next_due(), 60'000);
  // Once every seat is ready, the game starts at once without waiting for the countdown.
  h.ready(2);
  ASSERT_TRUE(h.game.game_active());
  EXPECT_EQ(h.game.seats().size(), 4u) << "nobody benched";
  // After the start, the expired countdown does not bench Ben's dropped seat: four seats remain.
  h.drop(2);  // the countdown does not come back to bench a dropped seat
  h.advance(60'000);
  EXPECT_EQ(h.game.seats().size(), 4u);
}

TEST(OpenTable, LinesThatChangeNothingSendNothing) {
  GameHarness h(open_table());
  h.hello(1, "Anna");
  h.hello(2, "Ben");
  h.hello(3, "Cleo");
  h.ready(1);
  std::size_t notes = h.notes.size();
  const struct {
    const char* what;
    ConnId conn;
    std::string line;
  } cases[] = {
      {"ready again", 1, "{\"type\": \"ready\", \"value\": true}"},
      {"not ready twice", 2, "{\"type\": \"ready\", \"value\": false}"},
      {"a third seat not ready", 3, "{\"type\": \"ready\", \"value\": false}"},
  };
  for (const auto& c : cases) {
    // Fifty repeats of each of the three cases send nothing, but each is noted, 150 notes in all.
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(h.say(c.conn, c.line).empty()) << c.what;
  }
  EXPECT_EQ(h.notes.size() - notes, 150u) << "each one noted";
  h.ready(1, false);
  h.say(1, "{\"type\": \"reset\"}");  // the lobby is as clean as it gets already
  EXPECT_EQ(h.count(2, "state"), 4u) << "Ben, Cleo, Anna ready, Anna not ready: no more";
}

TEST(Token, HexFromTheSystemRandomSource) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string t = random_token();
    // Every token is 32 lowercase hex characters, and 50 draws must give 50 distinct tokens.
    EXPECT_EQ(t.size(), 32u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace taluvo::server
