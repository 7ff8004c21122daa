/*
 * Presents through SDL's window surface, copying only the changed rectangles to the window.
 */
#include "client/present.h"

namespace taluvo {

void present(SDL_Window* window, SDL_Surface*, const std::vector<SDL_Rect>& rects) {
  if (rects.empty()) return;
  SDL_UpdateWindowSurfaceRects(window, rects.data(), static_cast<int>(rects.size()));
}

}  // namespace taluvo
