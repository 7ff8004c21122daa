#include "client/menu.h"

#include <SDL_ttf.h>

#include <string>
#include <vector>

#include "common/process.h"
#include "view/view.h"

namespace taluvo {
namespace {

constexpr int kMenuX = 120, kMenuY = 100;
constexpr SDL_Color kPanelFill{20, 20, 25, 255};
constexpr SDL_Color kPanelOutline{80, 80, 90, 255};
constexpr SDL_Color kButtonFill{60, 70, 80, 255};
constexpr int kPanelRadius = 8, kButtonRadius = 6, kOutlineWidth = 2;
constexpr int kButtonW = 180, kButtonH = 32;

}  // namespace

SDL_Rect menu_rect() {
  return SDL_Rect{kMenuX, kMenuY, WIDTH - 240, HEIGHT - 200};
}

std::vector<MenuButton> menu_buttons() {
  const int x = kMenuX, y = kMenuY;
  auto at = [](int bx, int by) { return SDL_Rect{bx, by, kButtonW, kButtonH}; };
  return {
      {"Reset Spiel", MenuAction::Reset, 0, 0, at(x + 16, y + 50)},
      {"800 x 600", MenuAction::Res, 800, 600, at(x + 16, y + 100)},
      {"1024 x 768", MenuAction::Res, 1024, 768, at(x + 16, y + 140)},
      {"1280 x 720", MenuAction::Res, 1280, 720, at(x + 16, y + 180)},
      {"Name aendern", MenuAction::Rename, 0, 0, at(x + 220, y + 50)},
      {"Token loeschen", MenuAction::ClearToken, 0, 0, at(x + 220, y + 100)},
  };
}

void draw_menu(SDL_Surface* screen, TTF_Font* font, MenuState& menu_state) {
  SDL_Rect panel = menu_rect();
  fill_rounded_rect(screen, panel, kPanelRadius, kPanelFill);
  draw_rounded_outline(screen, panel, kPanelRadius, kOutlineWidth, kPanelOutline);
  draw_text(screen, font, "F3 - Menu", panel.x + 16, panel.y + 12, YELLOW);
  menu_state.buttons = menu_buttons();
  for (const MenuButton& b : menu_state.buttons) {
    fill_rounded_rect(screen, b.rect, kButtonRadius, kButtonFill);
    draw_rounded_outline(screen, b.rect, kButtonRadius, kOutlineWidth, OUTLINE);
    draw_text(screen, font, b.label, b.rect.x + 8, b.rect.y + 6, WHITE);
  }
}

void menu_click(FrameContext& ctx, SDL_Point pos) {
  if (!ctx.st.show_menu) return;
  // Work on a copy: an action may redraw or leave the run.
  std::vector<MenuButton> buttons = ctx.st.menu_state.buttons;
  for (const MenuButton& b : buttons) {
    if (!SDL_PointInRect(&pos, &b.rect)) continue;
    switch (b.action) {
      case MenuAction::Reset:
        if (ctx.links.reset_game) ctx.links.reset_game();
        break;
      case MenuAction::Res:
        if (ctx.links.apply_resolution) ctx.links.apply_resolution(b.res_width, b.res_height);
        break;
      case MenuAction::Rename:
        if (ctx.links.rename) ctx.links.rename();
        break;
      case MenuAction::ClearToken:
        if (ctx.links.clear_token) ctx.links.clear_token();
        break;
    }
    ctx.st.show_menu = false;
    return;
  }
}

void restart_in_place(SDL_Window* window) {
  if (window) SDL_DestroyWindow(window);
  TTF_Quit();
  SDL_Quit();
  run_own_executable_again();
}

}  // namespace taluvo
