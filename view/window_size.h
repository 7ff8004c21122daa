#pragma once
// The window's drawing area and the table rows' positions derived from it. They change only
// through apply_resolution; every layout position is computed from them when it is drawn.
#include <SDL.h>

#include <array>

namespace taluvo {

extern const int& WIDTH;
extern const int& HEIGHT;
extern const std::array<int, 4>& ROW_Y;

// y of the four table rows for a window `height` pixels high.
std::array<int, 4> compute_row_y(int height);

// Sets WIDTH, HEIGHT and ROW_Y, then resizes `window` (null: the layout changes off-screen
// only). The caller takes the window's surface anew afterwards.
void apply_resolution(SDL_Window* window, int width, int height);

}  // namespace taluvo
