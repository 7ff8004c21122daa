#pragma once
// Shapes drawn straight into a surface's pixels. A shape writes its colour, alpha included,
// into every pixel it covers (no blending) and stays inside the surface's clip rectangle.
// A pixel belongs to a rounded corner or a circle when its centre lies within the radius.
#include <SDL.h>

#include <cstdint>

namespace taluvo {

// The whole surface (within its clip rectangle) in the window's background colour BG.
void clear_background(SDL_Surface* s);

// Filled rectangle with corners rounded by `radius` (reduced to half the shorter side).
void fill_rounded_rect(SDL_Surface* s, SDL_Rect r, int radius, SDL_Color c);

// The rows of fill_rounded_rect(s, r, radius, ...) that it fills from edge to edge: the part
// of `r` it paints whatever lay there.
SDL_Rect rounded_rect_core(SDL_Rect r, int radius);

// Outline `width` pixels wide lying inside the edge of `r`, its outer corners rounded by
// `radius` and its inner ones by `radius` - `width`.
void draw_rounded_outline(SDL_Surface* s, SDL_Rect r, int radius, int width, SDL_Color c);

// Every pixel whose distance from (cx, cy) is at most `radius`.
void fill_circle(SDL_Surface* s, int cx, int cy, int radius, SDL_Color c);

// 1-pixel line including both end points.
void draw_line(SDL_Surface* s, int x0, int y0, int x1, int y1, SDL_Color c);

// A rectangle given by 64-bit numbers, clamped so that it fits an SDL_Rect. Edges moved by the
// clamp lie so far outside any surface that the drawn picture stays the same.
SDL_Rect clamp_rect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h);

}  // namespace taluvo
