// Whatever the server sends, a frame is still composed and input still routed: every field of
// every message set to every JSON type, and a peer flooding lines while frames are drawn.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "client/handlers.h"
#include "common/fields.h"
#include "net/net_client.h"
#include "support/loopback_peer.h"
#include "ui_fixture.h"
#include "view/labels.h"

namespace taluvo {
namespace {

using namespace taluvo::testing;

const ::testing::Environment* const ui_env = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

const char* const kValues[] = {
    "null",
    "true",
    "false",
    "0",
    "-1",
    "7",
    "9223372036854775807",
    "-9223372036854775808",
    "18446744073709551615",
    "1.5",
    "-1e300",
    "\"\"",
    "\"text\"",
    "\"12\"",
    "[]",
    "[null]",
    "[1, \"a\", [2], {}]",
    "[[1, 2], [\"x\"], null, 5]",
    "{}",
    "{\"a\": [1]}",
};

struct MessageFields {
  const char* type;
  std::vector<const char*> fields;
};

const MessageFields kMessages[] = {
    {"state",
     {"round", "you_index", "names", "seat_ids", "ready", "hand", "rows", "waiting_for",
      "waiting_names", "scores", "round_history", "game_active"}},
    {"game_over", {"scores", "names", "round_history"}},
    {"events", {"events"}},
    {"ack", {"token"}},
};

TEST(HostileValues, EveryFieldOfEveryMessageAsEveryType) {
  UiFixture f;
  const SDL_Event card = click_on(hand_card({3, 55}, 0));
  const SDL_Event ready = click_on(ready_rect());
  const SDL_Event reset = click_on(menu_button("Reset Spiel"));
  int composed = 0;
  for (const auto& m : kMessages) {
    for (const char* name : m.fields) {
      for (const char* value : kValues) {
        SCOPED_TRACE(std::string(m.type) + "." + name + " = " + value);
        // A plausible message around the odd field, so the rest of the frame is exercised too.
        json msg = json::parse(
            R"({"round": 2, "you_index": 1, "names": ["A", "B"], "seat_ids": [1, 2], "ready": [true, false],
                "hand": [3, 55], "rows": [[1], [2], [3], [4]], "waiting_for": [0], "waiting_names": [],
                "scores": [1, 2], "round_history": [[1, 2]], "game_active": true, "token": "t",
                "events": [{"type": "place_card", "player_id": 1, "card": 4}]})");
        msg["type"] = m.type;
        msg[name] = json::parse(value);
        // Events also get the odd value inside an event.
        if (std::string(m.type) == "events") {
          for (const char* inner : {"type", "player_id", "card", "taken_bullheads"}) {
            json ev = json::parse(
                R"({"type": "take_row", "player_id": 1, "card": 4, "taken_bullheads": 2})");
            ev[inner] = json::parse(value);
            on_events(f.st, json{{"events", json::array({ev})}});
          }
        }
        if (std::string(m.type) == "state") on_state(f.st, msg);
        if (std::string(m.type) == "game_over") on_game_over(f.st, msg, 0);
        if (std::string(m.type) == "events") on_events(f.st, msg);
        if (std::string(m.type) == "ack") on_ack(f.st, msg, nullptr);
        f.st.show_scores = true;
        f.st.show_menu = composed % 2 == 0;
        f.frame({card, ready, key(SDLK_F3), reset});
        ++composed;
        // The frame was drawn: the background shows at a spot nothing covers.
        SDL_Color c = pixel(f.screen.get(), 5, HEIGHT - 5);
        // The background dimmed by the overlay's black at alpha 200.
        EXPECT_EQ(c.r, 30 * 55 / 256);
        EXPECT_EQ(c.b, 40 * 55 / 256);
      }
    }
  }
  EXPECT_GT(composed, 300);
}

// Texts far wider than the window (a ready line of ten thousand names, a name of a mebibyte)
// show what fits and nothing else: the frame equals the one of short texts everywhere but on
// the lines of those texts, and there they reach the window's edges. What reaches the drawing
// is cut to what a window can show: the name when it arrives, the lines as they are built.
TEST(HostileValues, TenThousandNamesAndHugeTexts) {
  auto compose = [](UiFixture& f, const json& names, const std::string& winner, std::uint64_t now) {
    json state = {{"names", names},
                  {"scores", json::array({1, 2, 3})},
                  {"waiting_for", json::array({0, 9999, -5})},
                  {"ready", json::array({true})},
                  {"round_history", json::array({json::array({1, 2})})},
                  {"hand", json::array({std::string(1 << 20, 'x')})}};
    on_state(f.st, state);
    on_game_over(f.st, {{"names", json::array({winner})}, {"scores", json::array({5})}}, 0);
    TextRecorder rec;
    f.frame({}, now);
    return rec.draws;
  };
  json many = json::array();
  for (int i = 0; i < 10000; ++i) many.push_back("name" + std::to_string(i));
  const std::string huge(1 << 20, 'W');

  for (std::uint64_t now : {1, 6000}) {  // with the game-over display, and after it
    SCOPED_TRACE("at " + std::to_string(now));
    UiFixture f, small;
    std::vector<TextDraw> drawn = compose(f, many, huge, now);
    std::vector<TextDraw> plain = compose(small, json{"name0", "name1"}, "W", now);
    const bool held = f.st.game_over_msg != nullptr;
    ASSERT_EQ(held, now == 1);

    auto has = [](const std::vector<TextDraw>& draws, const TextDraw& d) {
      for (const TextDraw& e : draws)
        if (e.text == d.text && e.x == d.x && e.y == d.y) return true;
      return false;
    };
    auto starts = [](const std::string& text, const std::string& head) {
      return text.compare(0, head.size(), head) == 0;
    };
    // The labels reached the drawing cut; where they differ, the pictures may differ.
    const std::string shown_name = huge.substr(0, kMaxTextCodePoints);
    const int line_h = TTF_FontHeight(f.fonts.font.get());
    std::vector<bool> text_row(static_cast<std::size_t>(HEIGHT), false);
    int seen = 0;
    for (const auto* draws : {&drawn, &plain}) {
      for (const TextDraw& d : *draws) {
        if (has(draws == &drawn ? plain : drawn, d)) continue;
        for (std::int64_t y = std::max<std::int64_t>(d.y, 0);
             y < std::min<std::int64_t>(d.y + line_h, HEIGHT); ++y)
          text_row[static_cast<std::size_t>(y)] = true;
        if (draws != &drawn) continue;
        seen |= starts(d.text, "Bereit-Status: name0: [x] | name1: [ ] | name2: [ ]") &&
                        d.text.size() <= kMaxLineCodePoints
                    ? 1
                    : 0;
        seen |= d.text == "Game over (TAB blendet Punkte ein): " + shown_name + " 5" ? 2 : 0;
        seen |= d.text == shown_name + ": 5" ? 4 : 0;
        if (d.text.size() < kMaxTextCodePoints) continue;
        // What is left of a long text still covers the window from where it starts to the
        // right edge.
        auto differs_in = [&](int x0, int x1) {
          for (int y = static_cast<int>(d.y); y < d.y + line_h; ++y)
            for (int x = x0; x < x1; ++x)
              if (!(pixel(f.screen.get(), x, y) == pixel(small.screen.get(), x, y))) return true;
          return false;
        };
        EXPECT_TRUE(differs_in(WIDTH - 40, WIDTH)) << "nothing at the right edge, y " << d.y;
        if (d.x < 0) {
          EXPECT_TRUE(differs_in(0, 40)) << "nothing at the left edge, y " << d.y;
        }
      }
    }
    EXPECT_EQ(seen & 1, 1) << "the ready line";
    if (held) {
      EXPECT_EQ(seen, 7) << "the game-over banner and score line";
    }

    int compared = 0;
    for (int y = 0; y < HEIGHT; ++y) {
      if (text_row[static_cast<std::size_t>(y)]) continue;
      ++compared;
      for (int x = 0; x < WIDTH; ++x) {
        ASSERT_EQ(pixel(f.screen.get(), x, y), pixel(small.screen.get(), x, y))
            << "drawn outside the lines of the long texts at (" << x << ", " << y << ")";
      }
    }
    EXPECT_GT(compared, HEIGHT / 2);
  }
}

// Messages whose parts multiply: a long name named many times, lists far longer than a window
// holds. Each frame hands the font engine what the window shows, not what arrived, a frame
// drawn again from the same messages costs next to nothing, and no drawn text grows with the
// message. (Unbounded, the waiting line below alone is 64 MiB and the log's names are
// measured whole in every frame.)
TEST(HostileValues, ShapesThatMultiplyCostWhatTheWindowShows) {
  const std::string long_name(1 << 20, 'L');
  auto many = [](std::size_t n, const json& v) { return json(json::array_t(n, v)); };
  auto numbered = [](std::size_t n) {
    json names = json::array();
    for (std::size_t i = 0; i < n; ++i) names.push_back("n" + std::to_string(i));
    return names;
  };
  json events = json::array();
  for (int i = 0; i < 20; ++i) {
    events.push_back({{"type", "take_row"},
                      {"player_id", 7},
                      {"card", long_name},
                      {"taken_bullheads", long_name}});
  }
  json hand = json::array();
  for (int i = 300000; i > 0; --i) hand.push_back(i);
  struct Case {
    const char* name;
    json state;
    json events;     // null: none
    json game_over;  // null: none
  } cases[] = {
      {"one long name waited for 4000 times",
       {{"names", {std::string(16 << 10, 'W')}},
        {"waiting_for", many(4000, 0)},
        {"waiting_names", json::array()}},
       nullptr,
       nullptr},
      {"4000 long names, ready and waited for",
       {{"names", many(4000, std::string(16 << 10, 'R'))},
        {"ready", many(4000, true)},
        {"waiting_names", many(4000, std::string(16 << 10, 'N'))}},
       nullptr,
       nullptr},
      {"a mebibyte name in 20 log entries",
       {{"names", {long_name}}, {"seat_ids", {7}}},
       {{"events", events}},
       nullptr},
      {"200000 names and scores in the overlay",
       {{"names", numbered(200000)},
        {"scores", many(200000, 1)},
        {"round_history", many(10, many(200000, 12345))}},
       nullptr,
       nullptr},
      {"a banner of 4000 long names",
       {{"names", {"A"}}},
       nullptr,
       {{"names", many(4000, std::string(16 << 10, 'B'))}, {"scores", many(4000, 12)}}},
      {"300000 cards in the hand and the rows",
       {{"hand", hand}, {"rows", many(4, hand)}, {"game_active", true}},
       nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiFixture f;
    clear_text_cache();
    on_state(f.st, c.state);
    if (!c.events.is_null()) on_events(f.st, c.events);
    if (!c.game_over.is_null()) on_game_over(f.st, c.game_over, 0);
    f.st.show_scores = true;
    std::size_t before = text_cache_stats().glyphs;
    TextRecorder rec;
    f.frame({}, 1);
    const std::size_t first = text_cache_stats().glyphs - before;
    EXPECT_LE(first, kFrameGlyphBudget);
    for (const TextDraw& d : rec.draws) {
      EXPECT_LE(d.text.size(), 4 * kMaxLineCodePoints) << d.text.substr(0, 40);
    }
    before = text_cache_stats().glyphs;
    f.frame({}, 2);
    EXPECT_LE(text_cache_stats().glyphs - before, first / 10) << "measured again";
    EXPECT_LE(f.ctx.current_hand.size(), hand_slots(WIDTH));
  }
}

// The hand a frame routes clicks through holds the lowest cards that start inside the window;
// when the window grows, the same frame's click already reaches the cards it uncovers.
TEST(HostileValues, AHandLongerThanTheWindowKeepsItsLowestCards) {
  UiFixture f;
  json hand = json::array();
  for (int i = 5000; i > 0; i -= 3) hand.push_back(i);
  f.state(json{{"round", 1}, {"game_active", true}, {"hand", hand}}.dump());
  {
    WindowSizeGuard small(800, 600);
    f.frame();
    const std::size_t slots = hand_slots(800);
    ASSERT_EQ(f.ctx.current_hand.size(), slots);
    for (std::size_t i = 0; i < slots; ++i)
      EXPECT_EQ(f.ctx.current_hand[i], 2 + 3 * static_cast<int>(i));
    // In one frame: the menu's 1280 x 720 button, then the 15th card, which only that width
    // shows.
    f.st.show_menu = true;
    f.frame();
    const SDL_Rect fifteenth{150 + 72 * 14, 720 - 150, 68, 54};
    f.frame({click_on(menu_button("1280 x 720")), click_on(fifteenth)});
    EXPECT_EQ(f.rec.resolutions, (std::vector<std::pair<int, int>>{{1280, 720}}));
    EXPECT_EQ(f.rec.played, (std::vector<std::int64_t>{2 + 3 * 14}));
    EXPECT_EQ(f.ctx.current_hand.size(), hand_slots(1280));
  }
}

// Tells a waiting test that the receiver has handled one more message.
struct Arrivals {
  std::mutex mutex;
  std::condition_variable cv;
  void note() {
    { std::lock_guard<std::mutex> lock(mutex); }
    cv.notify_all();
  }
  // Waits until `done()` holds, checked after every message; false when it never does.
  template <class Pred>
  bool wait(Pred done) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(60), done);
  }
};

// The real receiver with the real handlers, connected to a test peer.
std::unique_ptr<NetClient> receiver_for(LoopbackPeer& peer, ClientState& st, Arrivals& arrivals) {
  auto then_note = [&arrivals](auto handle) {
    return [handle, &arrivals](json m) {
      handle(std::move(m));
      arrivals.note();
    };
  };
  return std::make_unique<NetClient>(
      "127.0.0.1", peer.port(), "A", std::nullopt,
      then_note([&st](json m) { on_state(st, std::move(m)); }),
      then_note([&st](json m) { on_game_over(st, std::move(m), 0); }),
      then_note([&st](json m) { on_events(st, m); }),
      then_note([&st](json m) { on_ack(st, m, nullptr); }));
}

// Lines nested far deeper than any message: each is refused whole by the receiver, which goes
// on with the next line. Copying or formatting them level by level would overflow the stack.
TEST(HostileValues, DeeplyNestedLinesThroughTheReceiver) {
  auto deep = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  LoopbackPeer peer;
  UiFixture f;
  Arrivals arrivals;
  std::unique_ptr<NetClient> owner = receiver_for(peer, f.st, arrivals);
  NetClient& client = *owner;
  client.start();
  peer.send(R"({"type": "state", "round": )" + deep(160000) + "}\n");
  peer.send(R"({"type": "events", "events": [{"type": "place_card", "player_id": 1, "card": )" +
            deep(200000) + "}]}\n");
  peer.send(R"({"type": "state", "names": [)" + deep(100000) + "]}\n");
  peer.send(R"({"type": "game_over", "names": [)" + deep(100000) + "]}\n");
  peer.send(R"({"type": "state", "round": 3, "names": ["after"]})"
            "\n");
  ASSERT_TRUE(arrivals.wait([&] {
    std::lock_guard<std::mutex> lock(f.st.mutex);
    return field(*f.st.state, "round") == 3;
  }));
  EXPECT_TRUE(client.connected());
  EXPECT_TRUE(f.st.event_log->empty());
  EXPECT_FALSE(f.st.game_over_msg);
  f.frame();
  EXPECT_EQ(as_list(field(*f.st.state, "names")).size(), 1u);
}

// A peer floods state and events lines while this thread composes frames and routes clicks:
// the handlers and the frame loop share the client state only under its rules.
TEST(HostileValues, FloodWhileComposingFrames) {
  LoopbackPeer peer;
  UiFixture f;
  Arrivals arrivals;
  std::unique_ptr<NetClient> owner = receiver_for(peer, f.st, arrivals);
  NetClient& client = *owner;
  f.ctx.links.play = [&](std::int64_t c) { client.play(c); };
  f.ctx.links.set_ready = [&](bool v) { client.set_ready(v); };
  f.ctx.links.connected = [&] { return client.connected(); };
  client.start();
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    for (int i = 0; i < 400 && !stop; ++i) {
      std::string batch;
      for (int k = 0; k < 20; ++k) {
        int n = i * 20 + k;
        batch +=
            R"({"type": "state", "round": )" + std::to_string(n / 3) +
            R"(, "game_active": true, "hand": [3, 17, 55], "names": ["A", "B"], "ready": [true, false], "scores": [1, 2]})"
            "\n";
        batch +=
            R"({"type": "events", "events": [{"type": "place_card", "player_id": 1, "card": )" +
            std::to_string(n) + "}]}\n";
        if (n % 50 == 0)
          batch += R"({"type": "game_over", "scores": [1, 2], "names": ["A", "B"]})"
                   "\n";
      }
      peer.send(batch);
    }
  });
  const SDL_Event card = click_on(hand_card({3, 17, 55}, 0));
  for (int i = 0; i < 200; ++i) {
    f.frame({card, key(SDLK_TAB), click_on(ready_rect())}, static_cast<std::uint64_t>(i) * 100);
  }
  stop = true;
  flood.join();
  EXPECT_TRUE(client.connected());
  EXPECT_GT(peer.received().size(), 0u);
}

}  // namespace
}  // namespace taluvo
