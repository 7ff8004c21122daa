#pragma once
// Source-over blending of 32-bit pixels, computed exactly as SDL 2's per-pixel-alpha blitter
// does (each channel s*a/256 + d*(255-a)/256, both terms rounded down; alpha 0 keeps the
// destination and alpha 255 copies the source), only faster: SSE2 on whole rows.
#include <SDL.h>

#include <cstdint>

namespace taluvo {

// A source pixel is ARGB8888; the destination has the same red, green and blue masks (ARGB8888
// or XRGB8888). Its alpha byte, if any, becomes 255*a/256 + da*(255-a)/256, as in SDL.
void blend_row(const std::uint32_t* src, std::uint32_t* dst, int n);

// Blends one source pixel over n destination pixels.
void blend_row_uniform(std::uint32_t src, std::uint32_t* dst, int n);

// True when blend_row may be used to put an ARGB8888 pixel onto `dst`.
bool fast_blend_target(const SDL_Surface* dst);

// Blends the part `part` of `src` (any format with alpha; null: all of it) over `dst` with
// that part's top-left corner at (x, y), clipped to dst's clip rectangle; the same picture as
// SDL_BlitSurface with SDL_BLENDMODE_BLEND.
void blend_surface(SDL_Surface* src, const SDL_Rect* part, SDL_Surface* dst, int x, int y);

}  // namespace taluvo
