#include <cstdint>

#include "client/present.h"

extern "C" void taluvo_present_rects(const void* pixels, int width, int height,
                                     const SDL_Rect* rects, int count);

namespace taluvo {
namespace {

constexpr std::uint32_t kOpaque = 0xff000000u;

// The canvas takes red, green, blue and alpha bytes, which is how the frame's pixels lie in
// memory; their fourth byte is unused by the frame, so it is made opaque where shown.
void make_opaque(SDL_Surface* s, const SDL_Rect& r) {
  using Four = std::uint32_t __attribute__((vector_size(16)));
  const Four alpha = {kOpaque, kOpaque, kOpaque, kOpaque};
  for (int y = r.y; y < r.y + r.h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<Uint8*>(s->pixels) +
                                                 static_cast<std::ptrdiff_t>(y) * s->pitch) +
                r.x;
    int x = 0;
    for (; x + 4 <= r.w; x += 4) {
      Four v;
      __builtin_memcpy(&v, row + x, sizeof v);
      v |= alpha;
      __builtin_memcpy(row + x, &v, sizeof v);
    }
    for (; x < r.w; ++x) row[x] |= kOpaque;
  }
}

// The surface the canvas can take as it is: red in the lowest byte, four bytes a pixel, rows
// without padding.
bool canvas_layout(const SDL_Surface* s) {
  const SDL_PixelFormat* f = s->format;
  return f->BytesPerPixel == 4 && f->Rmask == 0x000000ffu && f->Gmask == 0x0000ff00u &&
         f->Bmask == 0x00ff0000u && s->pitch == 4 * s->w && !SDL_MUSTLOCK(s);
}

}  // namespace

void present(SDL_Window* window, SDL_Surface* screen, const std::vector<SDL_Rect>& rects) {
  if (rects.empty() || !screen) return;
  if (!canvas_layout(screen)) {
    SDL_UpdateWindowSurfaceRects(window, rects.data(), static_cast<int>(rects.size()));
    return;
  }
  for (const SDL_Rect& r : rects) make_opaque(screen, r);
  taluvo_present_rects(screen->pixels, screen->w, screen->h, rects.data(),
                       static_cast<int>(rects.size()));
}

}  // namespace taluvo
