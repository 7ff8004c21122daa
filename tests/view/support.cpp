#include "support.h"

#include <gtest/gtest.h>

#include "view/fonts.h"

namespace taluvo::testing_support {
namespace {

struct FontEnv : ::testing::Environment {
  void SetUp() override {
    ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
    fonts = open_fonts();
  }
  void TearDown() override {
    fonts = Fonts{};
    TTF_Quit();
  }
  Fonts fonts;
};

FontEnv* g_env = static_cast<FontEnv*>(::testing::AddGlobalTestEnvironment(new FontEnv));

}  // namespace

SurfacePtr make_surface(int w, int h, Uint32 format, SDL_Color fill) {
  SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, format));
  SDL_FillRect(s.get(), nullptr, SDL_MapRGBA(s->format, fill.r, fill.g, fill.b, fill.a));
  return s;
}

SDL_Color pixel(SDL_Surface* s, int x, int y) {
  const auto* row = static_cast<const Uint8*>(s->pixels) + y * s->pitch;
  Uint32 p = reinterpret_cast<const Uint32*>(row)[x];
  SDL_Color c{};
  SDL_GetRGBA(p, s->format, &c.r, &c.g, &c.b, &c.a);
  return c;
}

SDL_Color sdl_blend(SDL_Color src, SDL_Color dst, Uint32 dst_format) {
  SurfacePtr s = make_surface(1, 1, SDL_PIXELFORMAT_ARGB8888, src);
  SurfacePtr d = make_surface(1, 1, dst_format, dst);
  SDL_SetSurfaceBlendMode(s.get(), SDL_BLENDMODE_BLEND);
  SDL_BlitSurface(s.get(), nullptr, d.get(), nullptr);
  return pixel(d.get(), 0, 0);
}

bool same_picture(SDL_Surface* a, SDL_Surface* b, long* diff) {
  long n = 0;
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

TTF_Font* font() {
  return g_env->fonts.font.get();
}
TTF_Font* log_font() {
  return g_env->fonts.log_font.get();
}

}  // namespace taluvo::testing_support
