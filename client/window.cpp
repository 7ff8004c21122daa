#include "client/window.h"

#include "view/view.h"

namespace taluvo {
namespace {

constexpr int kNoticeAboveMiddle = 40;

}  // namespace

bool is_window_close(const SDL_Event& e) {
  return e.type == SDL_QUIT ||
         (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE);
}

std::string unreachable_notice(std::string_view address) {
  return "Server " + std::string(address) + " nicht erreichbar - neuer Versuch alle 3 Sekunden";
}

void draw_notice(SDL_Surface* screen, TTF_Font* font, std::string_view text) {
  clear_background(screen);
  draw_text(screen, font, text, kNoticeX, HEIGHT / 2 - kNoticeAboveMiddle, YELLOW);
}

}  // namespace taluvo
