// Frames drawn only where they changed (compose_changes) against whole frames (compose_frame):
// two clients fed the same messages and the same input must show the same picture, and the
// rectangles reported for presenting must hold every pixel that changed.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "client/window.h"
#include "net/dispatch.h"
#include "ui_fixture.h"

namespace taluvo {
namespace {

using namespace taluvo::testing;

const ::testing::Environment* const ui_env = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

std::vector<std::string> recorded_game() {
  std::ifstream in(std::string(TALUVO_TEST_DATA_DIR) + "/../../fuzz/corpus/lines/game.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

SDL_Event window_event(Uint8 which) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = which;
  return e;
}

bool rows_equal(SDL_Surface* a, SDL_Surface* b, SDL_Rect r) {
  for (int y = r.y; y < r.y + r.h; ++y) {
    const auto* pa = static_cast<const Uint8*>(a->pixels) + y * a->pitch + 4 * r.x;
    const auto* pb = static_cast<const Uint8*>(b->pixels) + y * b->pitch + 4 * r.x;
    if (std::memcmp(pa, pb, 4 * static_cast<std::size_t>(r.w)) != 0) return false;
  }
  return true;
}

// The first pixel that differs between two same-sized surfaces, "" when none, or one outside
// every rectangle of `allowed`.
std::string first_difference(SDL_Surface* a, SDL_Surface* b,
                             const std::vector<SDL_Rect>* allowed = nullptr) {
  for (int y = 0; y < a->h; ++y) {
    if (rows_equal(a, b, SDL_Rect{0, y, a->w, 1})) continue;
    for (int x = 0; x < a->w; ++x) {
      SDL_Point p{x, y};
      if (rows_equal(a, b, SDL_Rect{x, y, 1, 1})) continue;
      bool inside = false;
      for (const SDL_Rect& r : allowed ? *allowed : std::vector<SDL_Rect>{}) {
        inside = inside || SDL_PointInRect(&p, &r);
      }
      if (allowed && inside) continue;
      std::ostringstream out;
      out << "(" << x << ", " << y << "): " << pixel(a, x, y) << " vs " << pixel(b, x, y);
      return out.str();
    }
  }
  return "";
}

std::string long_names_state() {
  nlohmann::json names = nlohmann::json::array();
  std::string long_name;
  for (int i = 0; i < 256; ++i) long_name += "\u00e9";
  for (int i = 0; i < 10; ++i) names.push_back(std::to_string(i) + long_name);
  nlohmann::json scores = nlohmann::json::array();
  for (int i = 0; i < 10; ++i) scores.push_back(i);
  return nlohmann::json{{"type", "state"},
                        {"round", 99},
                        {"names", names},
                        {"ready", nlohmann::json::array({true})},
                        {"waiting_names", names},
                        {"scores", scores},
                        {"round_history", nlohmann::json::array({scores})},
                        {"game_active", true}}
      .dump();
}

// One client drawn by changes on a surface that lives as long as the window's size, one drawn
// whole on a fresh surface every frame; both get every message and event.
struct Pair {
  UiFixture changed;
  UiFixture whole;
  std::uint64_t now = 1000;
  std::vector<SDL_Rect> rects;  // what the last frame reported

  void message(const std::string& line) {
    for (UiFixture* f : {&changed, &whole}) {
      Handlers h;
      h.on_state = [f](nlohmann::json m) { on_state(f->st, std::move(m)); };
      h.on_game_over = [f, this](nlohmann::json m) { on_game_over(f->st, std::move(m), now); };
      h.on_events = [f](nlohmann::json m) { on_events(f->st, m); };
      h.on_ack = [f](nlohmann::json m) { on_ack(f->st, m, nullptr); };
      dispatch_line(line, h);
    }
  }

  // One frame of both with the same events; an empty string when they agree and the change
  // was reported in full, else what went wrong.
  std::string frame(const std::vector<SDL_Event>& events) {
    begin_frame(changed.ctx);
    for (const SDL_Event& e : events) handle_event(changed.ctx, e);
    if (changed.screen->w != WIDTH || changed.screen->h != HEIGHT) changed.screen = make_screen();
    SurfacePtr before(
        SDL_ConvertSurfaceFormat(changed.screen.get(), changed.screen->format->format, 0));
    rects = compose_changes(changed.screen.get(), changed.ctx, now);

    whole.screen = make_screen();
    whole.frame(events, now);

    for (const SDL_Rect& r : rects) {
      if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0 || r.x + r.w > WIDTH || r.y + r.h > HEIGHT) {
        std::ostringstream out;
        out << "a rectangle outside the frame: " << r;
        return out.str();
      }
    }
    if (std::string d = first_difference(changed.screen.get(), whole.screen.get()); !d.empty()) {
      return "differs from the whole frame at " + d;
    }
    if (before->w == changed.screen->w && before->h == changed.screen->h) {
      if (std::string d = first_difference(changed.screen.get(), before.get(), &rects);
          !d.empty()) {
        return "changed outside the reported rectangles at " + d;
      }
    }
    return "";
  }
};

// Every input that changes a frame, at random between the messages of a recorded game.
TEST(FrameChanges, SameAsWholeFramesThroughARecordedGame) {
  const std::vector<std::string> game = recorded_game();
  ASSERT_GT(game.size(), 40u);
  for (unsigned seed : {1u, 2u, 3u}) {
    Pair p;
    std::mt19937 rng(seed);
    auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    std::size_t step = 0;
    auto check = [&](const std::vector<SDL_Event>& events, const std::string& what) {
      const std::string problem = p.frame(events);
      EXPECT_EQ(problem, "") << "seed " << seed << ", step " << step << " (" << what << ")";
      ++step;
      return problem.empty();
    };
    if (!check({}, "first frame")) return;
    for (const std::string& line : game) {
      p.message(line);
      if (!check({}, line.substr(0, 60))) return;
      if (chance(8)) {
        // Names too long to render whole: cut to what the frame can show, the same glyphs in
        // every part of it, the score table's far-left columns included.
        p.message(long_names_state());
        if (!check({}, "long names")) return;
      }
      // A few frames of input before the next message.
      for (int k = static_cast<int>(rng() % 3); k > 0; --k) {
        std::vector<SDL_Event> events;
        std::string what;
        if (chance(20)) events.push_back(key(SDLK_TAB)), what += "TAB ";
        if (chance(15)) events.push_back(key(SDLK_F3)), what += "F3 ";
        if (chance(15)) {
          // A menu button, open or not: sizes change only through the menu.
          static const char* kLabels[] = {"800 x 600", "1024 x 768", "1280 x 720", "Reset Spiel"};
          const char* label = kLabels[rng() % 4];
          events.push_back(click_on(menu_button(label))), what += std::string(label) + " ";
        }
        if (chance(15)) events.push_back(click_on(ready_rect())), what += "ready ";
        if (chance(15)) {
          events.push_back(click(150 + 72 * static_cast<int>(rng() % 10) + 20, HEIGHT - 130));
          what += "card ";
        }
        if (chance(10)) {
          for (UiFixture* f : {&p.changed, &p.whole}) f->st.update.checked = true;
          const bool v = chance(50);
          for (UiFixture* f : {&p.changed, &p.whole}) f->st.update.available = v;
          what += "update flags ";
        }
        if (chance(10)) events.push_back(window_event(SDL_WINDOWEVENT_EXPOSED)), what += "expose ";
        if (chance(10)) {
          // Entries long enough to wrap, pushing older ones down and out of the panel.
          p.message(R"({"type": "events", "events": [{"type": "take_row", "player_id": "a )" +
                    std::string(rng() % 40, 'w') +
                    R"( player", "card": 7, "taken_bullheads": 4}]})");
          what += "log ";
        }
        p.now += chance(30) ? 6000 : 40;  // past the game-over display's end, now and then
        if (!check(events, what)) return;
      }
    }
  }
}

TEST(FrameChanges, OnlyRoutedInputMayChangeTheFrame) {
  SDL_Event release = key(SDLK_TAB);
  release.type = SDL_KEYUP;
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  struct Case {
    const char* name;
    SDL_Event e;
    bool changes;
  } cases[] = {
      {"TAB", key(SDLK_TAB), true},
      {"F3", key(SDLK_F3), true},
      {"a left click", click(5, 5), true},
      {"exposed", window_event(SDL_WINDOWEVENT_EXPOSED), true},
      {"a new size", window_event(SDL_WINDOWEVENT_SIZE_CHANGED), true},
      {"F12", key(SDLK_F12), false},
      {"TAB held down", key(SDLK_TAB, true), false},
      {"TAB released", release, false},
      {"a right click", click(5, 5, SDL_BUTTON_RIGHT), false},
      {"a move", motion, false},
      {"focus", window_event(SDL_WINDOWEVENT_FOCUS_GAINED), false},
      {"the pointer entering", window_event(SDL_WINDOWEVENT_ENTER), false},
  };
  for (const auto& c : cases) EXPECT_EQ(changes_frame(c.e), c.changes) << c.name;
}

TEST(FrameChanges, AnUnchangedFrameReportsNothing) {
  UiFixture f;
  f.state(R"({"type": "state", "round": 2, "names": ["A", "B"], "hand": [3, 17, 55],
              "rows": [[5], [6], [7], [8]], "game_active": true})");
  begin_frame(f.ctx);
  EXPECT_EQ(compose_changes(f.screen.get(), f.ctx, 0).size(), 1u);  // everything, at first
  begin_frame(f.ctx);
  EXPECT_TRUE(compose_changes(f.screen.get(), f.ctx, 0).empty());
  // Once the window's pixels may be lost, the whole frame again.
  handle_event(f.ctx, window_event(SDL_WINDOWEVENT_EXPOSED));
  const auto all = compose_changes(f.screen.get(), f.ctx, 0);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], (SDL_Rect{0, 0, WIDTH, HEIGHT}));
}

long long area_of(const std::vector<SDL_Rect>& rects) {
  long long sum = 0;
  for (const SDL_Rect& r : rects) sum += static_cast<long long>(r.w) * r.h;
  return sum;
}

// What a change costs follows what it touches: the parts of the window a message changes, not
// the window.
TEST(FrameChanges, ReportOnlyWhatChanged) {
  const char* kState = R"({"type": "state", "round": 2, "you_index": 0, "names": ["A", "B"],
      "hand": [3, 17, 55, 60], "rows": [[5], [6], [7], [8]], "waiting_for": [0, 1],
      "game_active": true})";
  struct Case {
    const char* name;
    std::string line;
    SDL_Rect within;  // every reported rectangle lies inside
  } cases[] = {
      {"a log entry: the log panel",
       R"({"type": "events", "events": [{"type": "place_card",
           "player_id": 1, "card": 9}]})",
       {1024 - 260 - 20, 140, 280, 768 - 140}},
      {"the waiting line",
       std::string(kState).replace(std::string(kState).find("[0, 1]"), 6, "[1]"),
       {0, 50, 1024, 30}},
      {"the hand's last card",
       std::string(kState).replace(std::string(kState).find("60]"), 3, "61]"),
       {150 + 3 * 72, 618, 68, 54}},
  };
  for (const auto& c : cases) {
    UiFixture f;
    f.state(kState);
    begin_frame(f.ctx);
    compose_changes(f.screen.get(), f.ctx, 0);
    Handlers h;
    h.on_state = [&](nlohmann::json m) { on_state(f.st, std::move(m)); };
    h.on_events = [&](nlohmann::json m) { on_events(f.st, m); };
    dispatch_line(c.line, h);
    begin_frame(f.ctx);
    const auto rects = compose_changes(f.screen.get(), f.ctx, 0);
    ASSERT_FALSE(rects.empty()) << c.name;
    for (const SDL_Rect& r : rects) {
      SDL_Rect in;
      EXPECT_TRUE(SDL_IntersectRect(&r, &c.within, &in) && in == r) << c.name << ": " << r;
    }
  }
}

// Changes scattered over the whole window, every other card of long rows and a long hand: a few
// rectangles to present, and still the whole frame's picture.
TEST(FrameChanges, ScatteredChangesGiveFewRectangles) {
  auto state = [](int shift) {
    nlohmann::json rows = nlohmann::json::array();
    for (int r = 0; r < 4; ++r) {
      nlohmann::json row = nlohmann::json::array();
      for (int c = 0; c < 14; ++c) row.push_back(r * 20 + c + (c % 2 ? shift : 0));
      rows.push_back(row);
    }
    nlohmann::json hand = nlohmann::json::array();
    for (int c = 0; c < 14; ++c) hand.push_back(c * 7 + (c % 2 ? shift : 0));
    return nlohmann::json{{"type", "state"}, {"rows", rows}, {"hand", hand}, {"game_active", true}}
        .dump();
  };
  Pair p;
  p.message(state(0));
  ASSERT_EQ(p.frame({}), "");
  for (int shift = 1; shift <= 3; ++shift) {
    p.message(state(shift * 100));
    EXPECT_EQ(p.frame({}), "") << shift;
    EXPECT_LE(p.rects.size(), 12u) << shift;
  }
}

TEST(FrameChanges, TheOverlayChangesTheWholeWindow) {
  UiFixture f;
  begin_frame(f.ctx);
  compose_changes(f.screen.get(), f.ctx, 0);
  begin_frame(f.ctx);
  handle_event(f.ctx, key(SDLK_TAB));
  EXPECT_EQ(area_of(compose_changes(f.screen.get(), f.ctx, 0)), 1024LL * 768);
}

}  // namespace
}  // namespace taluvo
