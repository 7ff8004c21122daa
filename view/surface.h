#pragma once
// Owning handle for SDL surfaces, and the ARGB8888 pixel of a colour.
#include <SDL.h>

#include <cstdint>
#include <memory>

namespace taluvo {

struct SurfaceFree {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceFree>;

// The pixel value of `c` in SDL_PIXELFORMAT_ARGB8888, without asking SDL for the format.
inline constexpr std::uint32_t argb_pixel(SDL_Color c) {
  return (std::uint32_t{c.a} << 24) | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) |
         std::uint32_t{c.b};
}

}  // namespace taluvo
