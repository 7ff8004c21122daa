/*
 * Creates and probes off-screen SDL surfaces for tests: make_surface fills a new 32-bit surface
 * with one colour, pixel decodes a single pixel through the surface's own format, and same_picture
 * compares two surfaces by reading every pixel of each through pixel.
 */
#include "support/surface.h"

namespace taluvo::testing {

SurfacePtr make_surface(int w, int h, Uint32 format, SDL_Color fill) {
  SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, format));
  SDL_FillRect(s.get(), nullptr, SDL_MapRGBA(s->format, fill.r, fill.g, fill.b, fill.a));
  return s;
}

SDL_Color pixel(SDL_Surface* s, int x, int y) {
  // Rows are pitch bytes apart, so the row is located in bytes before the 32-bit pixels in it are
  // indexed.
  const auto* row = static_cast<const Uint8*>(s->pixels) + y * s->pitch;
  Uint32 p = reinterpret_cast<const Uint32*>(row)[x];
  SDL_Color c{};
  SDL_GetRGBA(p, s->format, &c.r, &c.g, &c.b, &c.a);
  return c;
}

bool same_picture(SDL_Surface* a, SDL_Surface* b, long* diff) {
  long n = 0;
  // A size mismatch returns before *diff is written, so the caller's count is left untouched.
  if (a->w != b->w || a->h != b->h) return false;
  const bool alpha = a->format->Amask && b->format->Amask;
  for (int y = 0; y < a->h; ++y) {
    for (int x = 0; x < a->w; ++x) {
      SDL_Color p = pixel(a, x, y);
      SDL_Color q = pixel(b, x, y);
      if (p.r != q.r || p.g != q.g || p.b != q.b || (alpha && p.a != q.a)) ++n;
    }
  }
  if (diff) *diff = n;
  return n == 0;
}

}  // namespace taluvo::testing
