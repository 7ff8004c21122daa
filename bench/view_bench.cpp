// Cost of composing whole frames off-screen with the table view, against the floor of what
// any frame with the overlay costs: one window fill plus one full-window layer blended by SDL.
// TALUVO_BENCH_SAVE=<dir> also writes the two scenes as BMP files there, to look at them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/snapshot.h"
#include "common/fields.h"
#include "view/view.h"

namespace taluvo {
namespace {

using json = nlohmann::json;

// Sized to WIDTH x HEIGHT, so both scenes and the floor draw onto the same area.
SurfacePtr make_screen() {
  // The window surface of an X11 or Windows window: 32-bit, no alpha.
  return SurfacePtr(SDL_CreateRGBSurfaceWithFormat(0, WIDTH, HEIGHT, 32, SDL_PIXELFORMAT_RGB888));
}

// Everything compose reads for one frame, held by value so each iteration composes identical
// inputs; a null game_over_msg means no banner.
struct Scene {
  json state;
  std::vector<std::int64_t> hand;
  std::vector<std::string> event_log;
  json game_over_msg;  // null: none
  bool show_scores = false;
  bool is_ready = false;
  UpdateFlags flags;
};

// A game in progress: four rows, four players with the viewer at index 1, eight cards, twelve log
// lines and no game-over, so compose draws neither the banner nor the overlay.
Scene mid_game() {
  Scene s;
  s.state = json{
      {"rows", {{3, 17, 22}, {41, 45, 50, 55, 60}, {71, 88}, {93, 97, 99, 100}}},
      {"names", {"Anna", "Ben", "Carla", "Dieter"}},
      {"ready", {true, true, true, true}},
      {"waiting_for", {2, 3}},
      {"waiting_names", {"Carla", "Dieter"}},
      {"you_index", 1},
      {"scores", {12, 30, 7, 19}},
      {"round_history", json::array()},
      {"game_active", true},
  };
  s.hand = {5, 11, 24, 36, 47, 63, 78, 104};
  // Every third line (i = 2, 5, 8, 11) is the longer row-taking text, e.g. i = 2 gives "Anna legt
  // 42 (nimmt Reihe, Punkte +2)"; the others read "Ben legt 10+i".
  for (int i = 0; i < 12; ++i) {
    s.event_log.push_back(i % 3 == 2 ? "Anna legt " + std::to_string(40 + i) +
                                           " (nimmt Reihe, Punkte +" + std::to_string(i) + ")"
                                     : "Ben legt " + std::to_string(10 + i));
  }
  s.is_ready = true;
  s.flags.update_checked = true;
  return s;
}

// The mid-game table with a ten-player game-over of ten rounds added, and show_scores on, so
// compose draws both the banner and the overlay.
Scene game_over() {
  Scene s = mid_game();
  json names = json::array();
  json scores = json::array();
  json history = json::array();
  for (int i = 0; i < 10; ++i) {
    names.push_back("Spieler" + std::to_string(i + 1));
    // Scores run 5, 8, ..., 32.
    scores.push_back(3 * i + 5);
  }
  for (int r = 0; r < 10; ++r) {
    json row = json::array();
    // Modulo 13 keeps each entry in 0..12; round 1, player 2 gives (7 + 6) % 13 = 0.
    for (int i = 0; i < 10; ++i) row.push_back((r * 7 + i * 3) % 13);
    history.push_back(row);
  }
  // The table layers then draw the same ten names as the banner and overlay.
  s.state["names"] = names;
  s.game_over_msg = json{{"names", names}, {"scores", scores}, {"round_history", history}};
  s.show_scores = true;
  return s;
}

// One frame, layer by layer, in the order the frame loop draws it.
void compose(SDL_Surface* screen, const Scene& s, const Fonts& fonts) {
  TTF_Font* font = fonts.font.get();
  const json& st = s.state;
  clear_background(screen);
  const TableInputs table = table_inputs(st);
  draw_identity(screen, table.you_idx, table.names, font);
  draw_scores_hint(screen, font);
  draw_ready_status(screen, font, table.names, table.ready);
  draw_waiting(screen, table.names, table.waiting_for, table.waiting_names, font);
  draw_rows(screen, table.rows, font);
  draw_hand(screen, s.hand, font);
  draw_ready_button(screen, font, s.is_ready);
  const SDL_Rect update = draw_update_button(screen, font, needs_update(s.flags));
  draw_update_status(screen, font, update, s.flags);
  draw_version(screen, font, update, "0.0.14");
  draw_log_panel(screen, fonts.log_font.get(), s.event_log, status_y(update));
  // score_inputs gets nullptr when there is no game-over, and the banner is skipped.
  const json* msg = s.game_over_msg.is_null() ? nullptr : &s.game_over_msg;
  const ScoreInputs in = score_inputs(msg, st);
  if (msg) draw_game_over_banner(screen, font, *in.names, *in.scores);
  // The overlay shows when toggled on or when a game-over message exists, as in the frame loop.
  if (s.show_scores || msg) {
    draw_score_overlay(screen, *in.names, *in.scores, font, in.you_idx, *in.history);
  }
}

// Opens TTF and the fonts once per process; env() builds it on first use.
struct Env {
  Env() {
    TTF_Init();
    fonts = open_fonts();
  }
  Fonts fonts;
};

Env& env() {
  static Env e;
  return e;
}

void save_if_asked(SDL_Surface* screen, const char* name) {
  if (const char* dir = std::getenv("TALUVO_BENCH_SAVE")) {
    SDL_SaveBMP(screen, (std::string(dir) + "/" + name + ".bmp").c_str());
  }
}

// The first compose runs before timing, so building Env and writing the BMP stay out of the
// measured loop; each iteration then redraws the full frame onto the same surface, and
// DoNotOptimize keeps the drawing from being dropped.
void run_scene(benchmark::State& state, const Scene& scene, const char* name) {
  SurfacePtr screen = make_screen();
  compose(screen.get(), scene, env().fonts);
  save_if_asked(screen.get(), name);
  for (auto _ : state) {
    compose(screen.get(), scene, env().fonts);
    benchmark::DoNotOptimize(screen->pixels);
  }
}

void BM_SceneMidGame(benchmark::State& state) {
  run_scene(state, mid_game(), "scene_a");
}
BENCHMARK(BM_SceneMidGame)->Unit(benchmark::kMillisecond);

void BM_SceneGameOverOverlay(benchmark::State& state) {
  run_scene(state, game_over(), "scene_b");
}
BENCHMARK(BM_SceneGameOverOverlay)->Unit(benchmark::kMillisecond);

// The floor: one window fill plus an ARGB layer filled at alpha 200 of 255 and blended over the
// whole window.
void BM_Floor(benchmark::State& state) {
  SurfacePtr screen = make_screen();
  SurfacePtr layer(SDL_CreateRGBSurfaceWithFormat(0, WIDTH, HEIGHT, 32, SDL_PIXELFORMAT_ARGB8888));
  SDL_SetSurfaceBlendMode(layer.get(), SDL_BLENDMODE_BLEND);
  for (auto _ : state) {
    clear_background(screen.get());
    SDL_FillRect(layer.get(), nullptr, SDL_MapRGBA(layer->format, 0, 0, 0, 200));
    SDL_BlitSurface(layer.get(), nullptr, screen.get(), nullptr);
    benchmark::DoNotOptimize(screen->pixels);
  }
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace taluvo

BENCHMARK_MAIN();
