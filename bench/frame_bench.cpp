// The client's own frame composition off-screen (no present), as the frame loop runs it: the
// state read under the lock, every layer, the hide test and, in the overlay scenes, the score
// overlay of ten names and ten rounds.
//
//   Compose*        the whole frame drawn every time (compose_frame): what a frame costs when
//                   everything changed, and what the baseline in frame_baseline.json guards
//   Changed*        frames drawn where they changed (compose_changes, as the loop draws them),
//                   each after the next message a round brings: the player's card played, the
//                   round's events in the log, another round dealt with new rows and totals and
//                   a row more or less in the score table
//   OverlayToggled  TAB pressed before every frame: the score overlay shown, then hidden
//   MenuToggled     F3 pressed before every frame: the menu opened, then closed
//   RecordedGame    each message of fuzz/corpus/lines/game.txt in turn, a whole game
//
// Counters: changed pixels per frame (a 1024 x 768 frame has 786,432), texts rendered per frame.
//
// Compare with the recorded baseline (and refresh it) with bench/frame_baseline.py.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "client/frame.h"
#include "client/handlers.h"
#include "net/dispatch.h"
#include "view/view.h"

namespace taluvo {
namespace {

json names_of(bool overlay) {
  return overlay ? json::array(
                       {"Anna", "Ben", "Cleo", "Dan", "Eve", "Finn", "Gus", "Hana", "Ida", "Jo"})
                 : json::array({"Anna", "Ben", "Cleo", "Dan"});
}

json history_of(std::size_t seats, int rounds) {
  json history = json::array();
  for (int r = 0; r < rounds; ++r) {
    json row = json::array();
    for (std::size_t i = 0; i < seats; ++i) row.push_back((r * 7 + static_cast<int>(i)) % 12);
    history.push_back(row);
  }
  return history;
}

// The mid-game state of the scenes, or another round's: the player's lowest card played, a row
// taken and a card more in another, other totals and one round less in the score table (a
// round's change, whichever way).
json mid_game_state(bool overlay, bool next_round) {
  const json names = names_of(overlay);
  json scores = json::array();
  for (std::size_t i = 0; i < names.size(); ++i) {
    scores.push_back(static_cast<int>(i) * 5 + (next_round ? static_cast<int>(i % 3) : 0));
  }
  json hand = json::array({98, 3, 17, 55, 22, 41, 67, 80, 101, 10});
  json rows = json::parse(
      "[[5, 12, 19, 23, 30], [33, 35, 36, 38, 40], [60, 61, 62, 63, 64], [90, "
      "91, 92, 93, 94]]");
  if (next_round) {
    hand.erase(1);
    rows[0] = json::array({2});
    rows[2].push_back(65);
  }
  return {{"type", "state"},
          {"round", next_round ? 5 : 4},
          {"you_index", 1},
          {"names", names},
          {"seat_ids", json::array({11, 12, 13, 14})},
          {"ready", json::array({true, true, false, true})},
          {"hand", hand},
          {"rows", rows},
          {"waiting_for", next_round ? json::array({0, 1, 2, 3}) : json::array({0, 2})},
          {"waiting_names", next_round ? json::array({"Anna", "Ben", "Cleo", "Dan"})
                                       : json::array({"Anna", "Cleo"})},
          {"scores", scores},
          {"round_history", history_of(names.size(), next_round ? 9 : 10)},
          {"game_active", true}};
}

json round_events(int round) {
  json events = json::array();
  for (int i = 0; i < 4; ++i) {
    events.push_back({{"type", i == 3 ? "take_row" : "place_card"},
                      {"player_id", 11 + i},
                      {"card", 20 + round * 4 + i},
                      {"taken_bullheads", 3}});
  }
  return {{"type", "events"}, {"events", events}};
}

struct Scene {
  ClientState st;
  Fonts fonts;
  FrameContext ctx{st, {}, nullptr, nullptr, "0.0.14", {}};
  SDL_Surface* screen = SDL_CreateRGBSurfaceWithFormat(0, 1024, 768, 32, SDL_PIXELFORMAT_RGB888);
  std::vector<std::string> messages;  // what each changed frame follows, in turn
  std::size_t next = 0;

  explicit Scene(bool overlay) {
    SDL_Init(SDL_INIT_TIMER);
    TTF_Init();
    fonts = open_fonts();
    ctx.font = fonts.font.get();
    ctx.log_font = fonts.log_font.get();
    apply(mid_game_state(overlay, false).dump());
    json events = json::array();
    for (int i = 0; i < 8; ++i) {
      events.push_back({{"type", i % 2 ? "take_row" : "place_card"},
                        {"player_id", 11 + i % 4},
                        {"card", 20 + i},
                        {"taken_bullheads", 3}});
    }
    apply(json{{"type", "events"}, {"events", events}}.dump());
    st.update.checked = true;
    st.update.available = true;
    st.show_scores = overlay;
    // A round: the card played (the waiting line shrinks), the round's four cards in the log,
    // the next round; then back.
    json played = mid_game_state(overlay, false);
    played["hand"].erase(1);
    played["waiting_for"] = json::array({0});
    played["waiting_names"] = json::array({"Anna"});
    messages = {played.dump(), round_events(2).dump(), mid_game_state(overlay, true).dump(),
                round_events(3).dump(), mid_game_state(overlay, false).dump()};
  }
  ~Scene() { SDL_FreeSurface(screen); }

  void apply(const std::string& line) {
    Handlers h;
    h.on_state = [this](json m) { on_state(st, std::move(m)); };
    h.on_game_over = [this](json m) { on_game_over(st, std::move(m), 0); };
    h.on_events = [this](json m) { on_events(st, m); };
    h.on_ack = [](json) {};
    dispatch_line(line, h);
  }

  void apply_next() {
    apply(messages[next]);
    next = (next + 1) % messages.size();
  }
};

long long area(const std::vector<SDL_Rect>& rects) {
  long long sum = 0;
  for (const SDL_Rect& r : rects) sum += static_cast<long long>(r.w) * r.h;
  return sum;
}

void compose(benchmark::State& state, bool overlay) {
  Scene scene(overlay);
  for (auto _ : state) {
    begin_frame(scene.ctx);
    compose_frame(scene.screen, scene.ctx, 0);
    benchmark::DoNotOptimize(scene.screen->pixels);
  }
}

// Frames drawn where they changed, each after `change` (untimed: the receiver's work).
template <class Change>
void changed(benchmark::State& state, Scene& scene, Change change) {
  begin_frame(scene.ctx);
  compose_changes(scene.screen, scene.ctx, 0);
  long long pixels = 0;
  const std::size_t renders = text_cache_stats().renders;
  for (auto _ : state) {
    state.PauseTiming();
    change();
    state.ResumeTiming();
    begin_frame(scene.ctx);
    pixels += area(compose_changes(scene.screen, scene.ctx, 0));
    benchmark::DoNotOptimize(scene.screen->pixels);
  }
  state.counters["pixels"] =
      benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kAvgIterations);
  state.counters["renders"] =
      benchmark::Counter(static_cast<double>(text_cache_stats().renders - renders),
                         benchmark::Counter::kAvgIterations);
}

void BM_ComposeMidGame(benchmark::State& state) {
  compose(state, false);
}
void BM_ComposeWithOverlayTenNamesTenRounds(benchmark::State& state) {
  compose(state, true);
}

void BM_ChangedMidGame(benchmark::State& state) {
  Scene scene(false);
  changed(state, scene, [&] { scene.apply_next(); });
}
void BM_ChangedWithOverlayTenNamesTenRounds(benchmark::State& state) {
  Scene scene(true);
  changed(state, scene, [&] { scene.apply_next(); });
}

// A key pressed before every frame.
void toggled(benchmark::State& state, SDL_Keycode key) {
  Scene scene(false);
  SDL_Event press{};
  press.type = SDL_KEYDOWN;
  press.key.keysym.sym = key;
  changed(state, scene, [&] { handle_event(scene.ctx, press); });
}

void BM_OverlayToggled(benchmark::State& state) {
  toggled(state, SDLK_TAB);
}
void BM_MenuToggled(benchmark::State& state) {
  toggled(state, SDLK_F3);
}

void BM_ChangedRecordedGame(benchmark::State& state) {
  Scene scene(false);
  std::ifstream in(TALUVO_GAME_RECORDING);
  scene.messages.clear();
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) scene.messages.push_back(line);
  }
  if (scene.messages.empty()) {
    state.SkipWithError("no recorded game at " TALUVO_GAME_RECORDING);
    return;
  }
  changed(state, scene, [&] { scene.apply_next(); });
}

BENCHMARK(BM_ComposeMidGame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeWithOverlayTenNamesTenRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangedMidGame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangedWithOverlayTenNamesTenRounds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayToggled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MenuToggled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangedRecordedGame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace taluvo

BENCHMARK_MAIN();
