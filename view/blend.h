#pragma once
// Source-over blending of 32-bit pixels, computed exactly as SDL 2's per-pixel-alpha blitter
// does (each channel s*a/256 + d*(255-a)/256, both terms rounded down; alpha 0 keeps the
// destination and alpha 255 copies the source on x86, where the desktop clients run), only
// faster: SSE2 on whole rows (WebAssembly's vectors in the browser).
#include <SDL.h>

#include <cstdint>

namespace taluvo {

// The 32-bit surfaces the row functions write to: red, green and blue where ARGB8888 has them
// (ARGB8888, XRGB8888: the desktop windows), or with red and blue swapped (ABGR8888, XBGR8888:
// a browser canvas's byte order), and any other.
enum class PixelOrder { Argb, Abgr, Other };
PixelOrder blend_order(const SDL_Surface* dst);

// An ARGB8888 pixel in `order`: red and blue swapped for Abgr.
std::uint32_t in_order(std::uint32_t argb, PixelOrder order);

// A source pixel is ARGB8888; the destination is in `order` (not Other). Its alpha byte, if any,
// becomes 255*a/256 + da*(255-a)/256, as in SDL. Each channel is blended alike, so a destination
// with red and blue swapped gets exactly the same values in its own places.
void blend_row(const std::uint32_t* src, std::uint32_t* dst, int n,
               PixelOrder order = PixelOrder::Argb);

// Blends one source pixel, already in the destination's order, over n destination pixels.
void blend_row_uniform(std::uint32_t src, std::uint32_t* dst, int n);

// True when blend_row may be used to put an ARGB8888 pixel onto `dst`.
bool fast_blend_target(const SDL_Surface* dst);

// Sets n pixels to `pixel` with 16-byte stores: the compiler's generic vectors, which become
// SSE stores on x86 and 128-bit stores in WebAssembly (GCC leaves a plain loop of 32-bit
// stores scalar at -O2).
void fill_row(std::uint32_t* dst, int n, std::uint32_t pixel);

// Fills `s`'s clip rectangle with `pixel` (in s's format), as SDL_FillRect(s, nullptr, pixel)
// does; 32-bit surfaces with fill_row. SDL's own fill is a plain loop in the browser, and on the
// desktop its streaming stores push the frame out of the cache just before it is drawn on.
void fill_clip(SDL_Surface* s, std::uint32_t pixel);

// Blends a text's picture over `dst` with its top-left corner at (x, y), clipped to dst's clip
// rectangle: w x h coverage values (rows top to bottom), each the alpha of a pixel of the colour
// `argb` (ARGB8888, its alpha unused). The same picture as blending the ARGB8888 surface of
// those pixels with blend_surface.
void blend_coverage(SDL_Surface* dst, int x, int y, const std::uint8_t* coverage, int w, int h,
                    std::uint32_t argb);

// Blends the part `part` of `src` (any format with alpha; null: all of it) over `dst` with
// that part's top-left corner at (x, y), clipped to dst's clip rectangle; the same picture as
// SDL_BlitSurface with SDL_BLENDMODE_BLEND.
void blend_surface(SDL_Surface* src, const SDL_Rect* part, SDL_Surface* dst, int x, int y);

}  // namespace taluvo
