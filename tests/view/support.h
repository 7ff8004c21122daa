#pragma once
// Off-screen surfaces, pixel probes and the fonts for the view tests.
#include <SDL.h>
#include <SDL_ttf.h>

#include <memory>
#include <ostream>

#include "view/colors.h"
#include "view/surface.h"
#include "view/window_size.h"

namespace taluvo::testing_support {

// A 32-bit surface filled with `fill`, alpha included.
SurfacePtr make_surface(int w, int h, Uint32 format = SDL_PIXELFORMAT_ARGB8888,
                        SDL_Color fill = BG);

SDL_Color pixel(SDL_Surface* s, int x, int y);

// Source-over of one colour over another as SDL's own blitter computes it: a one-pixel blit,
// so the tests never restate the arithmetic.
SDL_Color sdl_blend(SDL_Color src, SDL_Color dst, Uint32 dst_format = SDL_PIXELFORMAT_ARGB8888);

// True when the two surfaces show the same colour channels everywhere (alpha compared only
// when both have it); `diff` counts the differing pixels.
bool same_picture(SDL_Surface* a, SDL_Surface* b, long* diff = nullptr);

TTF_Font* font();
TTF_Font* log_font();

// Restores the starting window size when a test leaves.
struct ResolutionGuard {
  ResolutionGuard(int w, int h) { apply_resolution(nullptr, w, h); }
  ~ResolutionGuard() { apply_resolution(nullptr, 1024, 768); }
};

}  // namespace taluvo::testing_support

inline bool operator==(SDL_Color a, SDL_Color b) {
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}
inline std::ostream& operator<<(std::ostream& os, SDL_Color c) {
  return os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}
inline bool operator==(SDL_Rect a, SDL_Rect b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}
inline std::ostream& operator<<(std::ostream& os, SDL_Rect r) {
  return os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}
