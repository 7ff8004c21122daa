#include "client/menu.h"

#include <SDL_ttf.h>

#include <string>
#include <vector>

#include "view/view.h"

namespace taluvo {
namespace {

// The panel keeps this margin to the window's left and right, and to its top and bottom.
constexpr int kMenuX = 120, kMenuY = 100;
constexpr SDL_Color kPanelFill{20, 20, 25, 255};
constexpr SDL_Color kPanelOutline{80, 80, 90, 255};
constexpr SDL_Color kButtonFill{60, 70, 80, 255};
constexpr int kPanelRadius = 8, kPanelOutlineWidth = 2;
// The title and the left column of buttons stand this far in from the panel's left edge.
constexpr int kInset = 16;
constexpr int kTitleDy = 12;
constexpr int kButtonW = 180, kButtonH = 32;
// Button offsets from the panel's corner. The resolution buttons stand in a column below the
// second row, a step apart.
constexpr int kRightColumnDx = 220;
constexpr int kTopRowDy = 50, kSecondRowDy = 100, kRowStep = 40;

}  // namespace

SDL_Rect menu_rect() {
  return SDL_Rect{kMenuX, kMenuY, WIDTH - 2 * kMenuX, HEIGHT - 2 * kMenuY};
}

std::vector<MenuButton> menu_buttons() {
  auto at = [](int dx, int dy) { return SDL_Rect{kMenuX + dx, kMenuY + dy, kButtonW, kButtonH}; };
  const int left = kInset, right = kRightColumnDx;
  return {
      {"Reset Spiel", MenuAction::Reset, 0, 0, at(left, kTopRowDy)},
      {"800 x 600", MenuAction::Res, 800, 600, at(left, kSecondRowDy)},
      {"1024 x 768", MenuAction::Res, 1024, 768, at(left, kSecondRowDy + kRowStep)},
      {"1280 x 720", MenuAction::Res, 1280, 720, at(left, kSecondRowDy + 2 * kRowStep)},
      {"Name aendern", MenuAction::Rename, 0, 0, at(right, kTopRowDy)},
      {"Token loeschen", MenuAction::ClearToken, 0, 0, at(right, kSecondRowDy)},
  };
}

void draw_menu(SDL_Surface* screen, TTF_Font* font, MenuState& menu_state) {
  SDL_Rect panel = menu_rect();
  fill_rounded_rect(screen, panel, kPanelRadius, kPanelFill);
  draw_rounded_outline(screen, panel, kPanelRadius, kPanelOutlineWidth, kPanelOutline);
  draw_text(screen, font, "F3 - Menu", panel.x + kInset, panel.y + kTitleDy, YELLOW);
  menu_state.buttons = menu_buttons();
  for (const MenuButton& b : menu_state.buttons) {
    draw_button(screen, font, b.rect, b.label, {kButtonFill});
  }
}

}  // namespace taluvo
