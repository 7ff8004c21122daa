/*
 * Tests the client's message handlers directly on a ClientState, without the frame loop. It checks
 * on_state's rule for reopening play, its reading of the own ready flag and its whole-snapshot
 * replacement. It also checks on_game_over's hide timer, on_events' log texts and twenty-entry
 * cap, and on_ack's token saving. Each case applies a handler to JSON parsed from a literal and
 * checks the resulting fields.
 */
#include "client/handlers.h"

#include <gtest/gtest.h>

namespace taluvo {
namespace {

json state_msg(const char* text) {
  return json::parse(text);
}

// Play reopens whenever the round differs from the last one seen. After round 2, a missing round
// differs once, then equals itself. The text "2" differs from none, and 2.0 differs from "2", but
// 2 equals 2.0, so the last step stays closed.
TEST(OnState, RoundRulesAllowOneCardPerRound) {
  // Each step: the message's round (or none), whether a card was played before it arrives, and
  // whether a card may be played after it.
  struct Step {
    const char* msg;
    bool played_before;
    bool may_play_after;
  } steps[] = {
      {R"({"type":"state","round":1})", false, true},   // first round always opens play
      {R"({"type":"state","round":1})", true, false},   // same round: still played
      {R"({"type":"state","round":2})", true, true},    // new round
      {R"({"type":"state"})", true, true},              // no round after rounds: once
      {R"({"type":"state"})", true, false},             // and not again
      {R"({"type":"state","round":"2"})", true, true},  // a text differs from the integer
      {R"({"type":"state","round":2.0})", true, true},
      {R"({"type":"state","round":2})", true, false},  // 2 equals 2.0
  };
  // A single ClientState runs through every step, so each step's round is compared with the one
  // before it.
  ClientState st;
  int i = 0;
  for (const auto& s : steps) {
    st.has_played_this_round = s.played_before;
    on_state(st, state_msg(s.msg));
    EXPECT_EQ(!st.has_played_this_round, s.may_play_after) << "step " << i++ << ": " << s.msg;
  }
}

// is_ready takes the truth of ready[you_index]: 1 counts as true and null as false. An absent
// you_index means seat 0. A negative, out-of-range or non-integer index, or a missing or non-list
// ready, leaves the flag as it was.
TEST(OnState, ReadyFlagFollowsOwnSeat) {
  struct Case {
    const char* msg;
    bool before, after;
  } cases[] = {
      {R"({"you_index":1,"ready":[false,true]})", false, true},
      {R"({"you_index":0,"ready":[false,true]})", true, false},
      {R"({"ready":[true]})", false, true},                    // you_index absent: seat 0
      {R"({"you_index":2,"ready":[true,true]})", true, true},  // no entry: unchanged
      {R"({"you_index":2,"ready":[true,true]})", false, false},
      {R"({"you_index":-1,"ready":[false]})", true, true},  // negative: unchanged
      {R"({"you_index":0,"ready":[]})", true, true},
      {R"({"you_index":0})", true, true},
      {R"({"you_index":"0","ready":[false]})", true, true},  // not an integer: unchanged
      {R"({"you_index":0,"ready":"x"})", true, true},
      {R"({"you_index":0,"ready":[1]})", false, true},  // truth of the entry
      {R"({"you_index":0,"ready":[null]})", true, false},
      {R"({"you_index":9223372036854775807,"ready":[true]})", false, false},
  };
  for (const auto& c : cases) {
    ClientState st;
    st.is_ready = c.before;
    on_state(st, state_msg(c.msg));
    EXPECT_EQ(st.is_ready, c.after) << c.msg;
  }
}

// The game-over at 1000 sets the hide time to 6000. The state then replaces the snapshot with the
// message as given, ends the banner, and keeps the overlay and its timer.
TEST(OnState, ReplacesSnapshotWholeAndEndsGameOverDisplay) {
  ClientState st;
  on_game_over(st, state_msg(R"({"type":"game_over"})"), 1000);
  auto before = st.state;
  on_state(st, state_msg(R"({"type":"state","names":["A"]})"));
  EXPECT_EQ(*st.state, state_msg(R"({"type":"state","names":["A"]})"));  // no merge
  EXPECT_EQ(st.state->count("rows"), 0u);
  // The earlier snapshot, still held through `before`, keeps its rows key. Replacement builds a
  // new object instead of editing the shared one.
  EXPECT_EQ(before->count("rows"), 1u);  // the old snapshot is untouched for its readers
  EXPECT_FALSE(st.game_over_msg);
  EXPECT_TRUE(st.show_scores);  // the overlay stays
  EXPECT_EQ(st.score_auto_hide_ts, 6000u);
}

// The hide time is always now + 5000: 200 gives 5200, and 3000 gives 8000. A second game-over
// replaces the held message and moves the timer.
TEST(OnGameOver, StartsTheDisplay) {
  ClientState st;
  st.has_played_this_round = true;
  on_game_over(st, state_msg(R"({"type":"game_over","scores":[1]})"), 200);
  EXPECT_TRUE(st.game_over_msg);
  EXPECT_FALSE(st.has_played_this_round);
  EXPECT_TRUE(st.show_scores);
  EXPECT_EQ(st.score_auto_hide_ts, 5200u);
  on_game_over(st, state_msg(R"({"type":"game_over","scores":[2]})"), 3000);
  EXPECT_EQ(st.score_auto_hide_ts, 8000u);
  EXPECT_EQ((*st.game_over_msg)["scores"][0], 2);
}

// The snapshot supplies names and seat_ids, which on_events uses to turn a player_id into a name.
std::vector<std::string> entries_for(const char* snapshot, const char* events) {
  ClientState st;
  on_state(st, json::parse(snapshot));
  on_events(st, json::parse(events));
  return *st.event_log;
}

// A player_id is matched against seat_ids, and the matching position indexes names. An id given as
// text is trimmed and may carry one sign. When nothing matches, or names is too short, the entry
// shows the id as written, or as its JSON dump when it is neither number nor text. Missing fields
// become empty, and bullheads become +0.
TEST(OnEvents, EntryTexts) {
  using V = std::vector<std::string>;
  const char* two = R"({"names":["Anna","Ben"],"seat_ids":[7,2]})";
  const char* one = R"({"names":["Anna"],"seat_ids":[7,2]})";
  const char* neg = R"({"names":["Anna","Ben"],"seat_ids":[7,-5]})";
  struct Case {
    const char* name;
    const char* snapshot;
    const char* events;
    V log;
  } cases[] = {
      {"place", two, R"({"events":[{"type":"place_card","player_id":2,"card":17}]})",
       V{"Ben legt 17"}},
      {"id as text", two, R"({"events":[{"type":"place_card","player_id":" 2 ","card":17}]})",
       V{"Ben legt 17"}},
      {"id with sign", two, R"({"events":[{"type":"place_card","player_id":"+7","card":1}]})",
       V{"Anna legt 1"}},
      {"negative id as text", neg,
       R"({"events":[{"type":"place_card","player_id":"-5","card":1}]})", V{"Ben legt 1"}},
      {"two signs are no number", neg,
       R"({"events":[{"type":"place_card","player_id":"+-5","card":1},)"
       R"({"type":"place_card","player_id":"-+5","card":2},)"
       R"({"type":"place_card","player_id":"+","card":3}]})",
       V{"+-5 legt 1", "-+5 legt 2", "+ legt 3"}},
      {"name list too short", one, R"({"events":[{"type":"place_card","player_id":2,"card":17}]})",
       V{"2 legt 17"}},
      {"no seat ids", R"({"names":["Anna"]})",
       R"({"events":[{"type":"place_card","player_id":"2","card":3}]})", V{"2 legt 3"}},
      {"unknown id", two, R"({"events":[{"type":"place_card","player_id":5,"card":3}]})",
       V{"5 legt 3"}},
      {"sixth", two,
       R"({"events":[{"type":"sixth_card","player_id":7,"card":40,"taken_bullheads":9}]})",
       V{"Anna legt 40 (nimmt Reihe, Punkte +9)"}},
      {"take row", two,
       R"({"events":[{"type":"take_row","player_id":7,"card":1,"taken_bullheads":3}]})",
       V{"Anna legt 1 (nimmt kleinste Reihe, Punkte +3)"}},
      {"absent fields", two, R"({"events":[{"type":"take_row"}]})",
       V{" legt  (nimmt kleinste Reihe, Punkte +0)"}},
      {"empty name stays empty", R"({"names":[""],"seat_ids":[1]})",
       R"({"events":[{"type":"place_card","player_id":1,"card":4}]})", V{" legt 4"}},
      {"other types add nothing", two,
       R"({"events":[{"type":"bogus"},{"player_id":7},5,"x",null]})", V{}},
      {"events not a list", two, R"({"events":{"type":"place_card"}})", V{}},
      {"no events", two, R"({})", V{}},
      {"odd value types", two,
       R"({"events":[{"type":"place_card","player_id":[1],"card":{"a":1}}]})",
       V{"[1] legt {\"a\":1}"}},
  };
  for (const auto& c : cases) EXPECT_EQ(entries_for(c.snapshot, c.events), c.log) << c.name;
}

// The 25 recognized events are interleaved with noise events that add nothing. The first five drop
// out, and i = 5 is a take_row (5 % 3 == 2), while i = 24 is a place_card.
TEST(OnEvents, KeepsOnlyTheLastTwenty) {
  ClientState st;
  on_state(st, json::parse(R"({"names":["A"],"seat_ids":[0]})"));
  json events = json::array();
  for (int i = 0; i < 25; ++i) {
    const char* type = i % 3 == 0 ? "place_card" : i % 3 == 1 ? "sixth_card" : "take_row";
    events.push_back({{"type", type}, {"player_id", 0}, {"card", i}});
    events.push_back({{"type", "noise"}});
  }
  on_events(st, {{"events", events}});
  ASSERT_EQ(st.event_log->size(), 20u);
  EXPECT_EQ(st.event_log->front(), "A legt 5 (nimmt kleinste Reihe, Punkte +0)");
  EXPECT_EQ(st.event_log->back(), "A legt 24");

  // Older entries make room for newer ones across messages.
  on_events(st, json::parse(R"({"events":[{"type":"place_card","player_id":0,"card":99}]})"));
  ASSERT_EQ(st.event_log->size(), 20u);
  EXPECT_EQ(st.event_log->front(), "A legt 6");
  EXPECT_EQ(st.event_log->back(), "A legt 99");
}

// The callback fires, and current_token changes, only for a non-empty string token. Otherwise the
// old token stays and nothing is saved.
TEST(OnAck, SavesOnlyANonEmptyTextToken) {
  struct Case {
    const char* msg;
    std::optional<std::string> saved;
  } cases[] = {
      {R"({"type":"ack","token":"abc"})", "abc"},
      {R"({"type":"ack","token":""})", std::nullopt},
      {R"({"type":"ack"})", std::nullopt},
      {R"({"type":"ack","token":12})", std::nullopt},
      {R"({"type":"ack","token":null})", std::nullopt},
  };
  for (const auto& c : cases) {
    ClientState st;
    st.current_token = "old";
    std::optional<std::string> saved;
    on_ack(st, json::parse(c.msg), [&](std::string_view t) { saved = std::string(t); });
    EXPECT_EQ(saved, c.saved) << c.msg;
    EXPECT_EQ(st.current_token, c.saved ? c.saved : std::optional<std::string>("old")) << c.msg;
  }
}

}  // namespace
}  // namespace taluvo
