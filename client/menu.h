#pragma once
// The F3 menu: a panel over the table with six buttons. What a click on them does is the frame's
// input routing.
#include <SDL.h>
#include <SDL_ttf.h>

#include <string>
#include <vector>

namespace taluvo {

enum class MenuAction { Reset, Res, Rename, ClearToken };

struct MenuButton {
  std::string label;
  MenuAction action;
  int res_width = 0;  // for `res`
  int res_height = 0;
  SDL_Rect rect;
};

// The buttons as the last drawn menu showed them; clicks are routed through these. UI thread
// only.
struct MenuState {
  std::vector<MenuButton> buttons;
};

// The panel: fixed top-left corner, size following the window.
SDL_Rect menu_rect();

// The six buttons in their order, at the current window size.
std::vector<MenuButton> menu_buttons();

// Draws the panel and its buttons and records the buttons in `menu_state`.
void draw_menu(SDL_Surface* screen, TTF_Font* font, MenuState& menu_state);

}  // namespace taluvo
