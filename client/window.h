#pragma once
// What every screen of the client shares: the window's close request, and the notice screen
// that says one line (the name prompt's question, the wait for the server).
#include <SDL.h>
#include <SDL_ttf.h>

#include <string>
#include <string_view>

namespace taluvo {

// The notice line's left edge; the name prompt's box stands under it.
inline constexpr int kNoticeX = 40;

// The window manager's close button, or SDL's quit: every loop of the client ends on these.
bool is_window_close(const SDL_Event& e);

// What the notice screen says while the server at `address` ("host:port") cannot be reached.
std::string unreachable_notice(std::string_view address);

// A screen that only says `text`: the background and one line above the window's middle.
void draw_notice(SDL_Surface* screen, TTF_Font* font, std::string_view text);

}  // namespace taluvo
