// The client's own frame composition off-screen (no present), as the frame loop runs it: the
// state read under the lock, every layer, the hide test and, in the second scene, the overlay.
#include <benchmark/benchmark.h>

#include "client/frame.h"
#include "client/handlers.h"
#include "view/view.h"

namespace taluvo {
namespace {

struct Scene {
  ClientState st;
  Fonts fonts;
  FrameContext ctx{st, {}, nullptr, nullptr, "0.0.14", {}};
  SDL_Surface* screen = SDL_CreateRGBSurfaceWithFormat(0, 1024, 768, 32, SDL_PIXELFORMAT_RGB888);

  explicit Scene(bool overlay) {
    SDL_Init(SDL_INIT_TIMER);
    TTF_Init();
    fonts = open_fonts();
    ctx.font = fonts.font.get();
    ctx.log_font = fonts.log_font.get();
    json names =
        overlay
            ? json::array({"Anna", "Ben", "Cleo", "Dan", "Eve", "Finn", "Gus", "Hana", "Ida", "Jo"})
            : json::array({"Anna", "Ben", "Cleo", "Dan"});
    json history = json::array();
    for (int r = 0; r < 10; ++r) {
      json row = json::array();
      for (std::size_t i = 0; i < names.size(); ++i)
        row.push_back((r * 7 + static_cast<int>(i)) % 12);
      history.push_back(row);
    }
    json scores = json::array();
    for (std::size_t i = 0; i < names.size(); ++i) scores.push_back(static_cast<int>(i) * 5);
    on_state(st, {{"type", "state"},
                  {"round", 4},
                  {"you_index", 1},
                  {"names", names},
                  {"seat_ids", json::array({11, 12, 13, 14})},
                  {"ready", json::array({true, true, false, true})},
                  {"hand", json::array({98, 3, 17, 55, 22, 41, 67, 80, 101, 10})},
                  {"rows", json::parse("[[5, 12, 19, 23, 30], [33, 35, 36, 38, 40], [60, 61, 62, "
                                       "63, 64], [90, 91, 92, 93, 94]]")},
                  {"waiting_for", json::array({0, 2})},
                  {"waiting_names", json::array({"Anna", "Cleo"})},
                  {"scores", scores},
                  {"round_history", history},
                  {"game_active", true}});
    json events = json::array();
    for (int i = 0; i < 8; ++i) {
      events.push_back({{"type", i % 2 ? "take_row" : "place_card"},
                        {"player_id", 11 + i % 4},
                        {"card", 20 + i},
                        {"taken_bullheads", 3}});
    }
    on_events(st, {{"events", events}});
    st.update.checked = true;
    st.update.available = true;
    st.show_scores = overlay;
  }
  ~Scene() { SDL_FreeSurface(screen); }
};

void compose(benchmark::State& state, bool overlay) {
  Scene scene(overlay);
  for (auto _ : state) {
    begin_frame(scene.ctx);
    compose_frame(scene.screen, scene.ctx, 0);
    benchmark::DoNotOptimize(scene.screen->pixels);
  }
}

void BM_ComposeMidGame(benchmark::State& state) {
  compose(state, false);
}
void BM_ComposeWithOverlayTenNamesTenRounds(benchmark::State& state) {
  compose(state, true);
}
BENCHMARK(BM_ComposeMidGame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeWithOverlayTenNamesTenRounds)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace taluvo

BENCHMARK_MAIN();
