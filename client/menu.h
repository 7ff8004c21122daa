#pragma once
// The F3 menu: a panel over the table with six buttons, and the restart in place that two of
// them end in.
#include <SDL.h>
#include <SDL_ttf.h>

#include <string>
#include <vector>

namespace taluvo {

struct FrameContext;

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

// The menu's part of a left click: the first recorded button under `pos` acts and the menu
// closes; a click on no button leaves it open. The click is never consumed.
void menu_click(FrameContext& ctx, SDL_Point pos);

// Closes the window, shuts SDL down and runs the program's own executable again with the same
// arguments (see run_own_executable_again). Never returns: when the new run cannot be started
// the process ends with status 1.
[[noreturn]] void restart_in_place(SDL_Window* window);

}  // namespace taluvo
