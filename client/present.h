#pragma once
// Shows parts of the window's surface in the window: each platform's way of copying only the
// rectangles a frame changed (present_sdl.cpp, present_web.cpp).
#include <SDL.h>

#include <vector>

namespace taluvo {

// Shows the rectangles `rects` of `screen`, the surface SDL_GetWindowSurface gave for `window`;
// nothing when there are none.
void present(SDL_Window* window, SDL_Surface* screen, const std::vector<SDL_Rect>& rects);

// The whole of `screen`.
inline void present_whole(SDL_Window* window, SDL_Surface* screen) {
  present(window, screen, {SDL_Rect{0, 0, screen->w, screen->h}});
}

}  // namespace taluvo
