#pragma once
// Off-screen frame composition for tests: SDL without a window, real fonts, a frame context
// whose outward links only record what they were asked to do.
#include <SDL.h>
#include <SDL_ttf.h>

#include <memory>
#include <string>
#include <vector>

#include "client/frame.h"
#include "client/handlers.h"
#include "view/view.h"

namespace taluvo::testing {

inline SurfacePtr make_screen(int w = WIDTH, int h = HEIGHT) {
  return SurfacePtr(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGB888));
}

inline SDL_Color pixel(SDL_Surface* s, int x, int y) {
  auto* row = static_cast<std::uint8_t*>(s->pixels) + y * s->pitch;
  std::uint32_t p = reinterpret_cast<std::uint32_t*>(row)[x];
  SDL_Color c;
  SDL_GetRGBA(p, s->format, &c.r, &c.g, &c.b, &c.a);
  return c;
}

class UiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_Init(SDL_INIT_TIMER);
    TTF_Init();
  }
};

struct Recorded {
  std::vector<std::int64_t> played;
  std::vector<bool> ready_sent;
  int resets = 0;
  int updates_started = 0;
  std::vector<std::pair<int, int>> resolutions;
  int renames = 0;
  int token_clears = 0;
  bool connected = true;
};

struct UiFixture {
  ClientState st;
  Fonts fonts = open_fonts();
  Recorded rec;
  FrameContext ctx{st, {}, fonts.font.get(), fonts.log_font.get(), "0.0.14", {}};
  SurfacePtr screen = make_screen();

  UiFixture() {
    apply_resolution(nullptr, 1024, 768);
    ctx.links.play = [this](std::int64_t c) { rec.played.push_back(c); };
    ctx.links.set_ready = [this](bool v) { rec.ready_sent.push_back(v); };
    ctx.links.reset_game = [this] { ++rec.resets; };
    ctx.links.connected = [this] { return rec.connected; };
    ctx.links.start_update = [this] { ++rec.updates_started; };
    ctx.links.apply_resolution = [this](int w, int h) {
      rec.resolutions.emplace_back(w, h);
      apply_resolution(nullptr, w, h);
    };
    ctx.links.rename = [this] { ++rec.renames; };
    ctx.links.clear_token = [this] { ++rec.token_clears; };
  }
  ~UiFixture() { apply_resolution(nullptr, 1024, 768); }

  void state(const std::string& text) { on_state(st, nlohmann::json::parse(text)); }

  // One frame as the loop runs it: hand, the given events, then the drawing.
  std::vector<EventResult> frame(const std::vector<SDL_Event>& events = {}, std::uint64_t now = 0) {
    begin_frame(ctx);
    std::vector<EventResult> results;
    for (const SDL_Event& e : events) results.push_back(handle_event(ctx, e));
    if (screen->w != WIDTH || screen->h != HEIGHT) screen = make_screen();
    compose_frame(screen.get(), ctx, now);
    return results;
  }
};

inline SDL_Event click(int x, int y, Uint8 button = SDL_BUTTON_LEFT) {
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = button;
  e.button.x = x;
  e.button.y = y;
  return e;
}

inline SDL_Event key(SDL_Keycode sym, bool repeat = false) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = sym;
  e.key.repeat = repeat ? 1 : 0;
  return e;
}

inline SDL_Event text_input(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  SDL_strlcpy(e.text.text, text, sizeof e.text.text);
  return e;
}

inline SDL_Event quit_event() {
  SDL_Event e{};
  e.type = SDL_QUIT;
  return e;
}

}  // namespace taluvo::testing
