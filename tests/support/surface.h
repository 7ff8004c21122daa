#pragma once
// Off-screen surfaces and pixel probes shared by the client and view tests.
#include <SDL.h>

#include <memory>
#include <ostream>

#include "view/colors.h"
#include "view/surface.h"

namespace taluvo::testing {

using taluvo::SurfacePtr;

// A 32-bit surface filled with `fill`, alpha included.
SurfacePtr make_surface(int w, int h, Uint32 format = SDL_PIXELFORMAT_ARGB8888,
                        SDL_Color fill = BG);

// The colour of one pixel of a 32-bit surface.
SDL_Color pixel(SDL_Surface* s, int x, int y);

// True when the two surfaces show the same colour channels everywhere (alpha compared only
// when both have it); `diff` counts the differing pixels.
bool same_picture(SDL_Surface* a, SDL_Surface* b, long* diff = nullptr);

}  // namespace taluvo::testing

// Comparable and printable, for EXPECT_EQ.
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
