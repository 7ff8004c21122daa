/*
 * Supplies the test fonts and an SDL-computed blend. A global gtest environment initialises
 * SDL_ttf and opens the fonts before any test, then releases them and shuts the library down
 * afterwards. font() and log_font() hand out pointers that stay valid only between those two
 * steps.
 */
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
    // The fonts are released while SDL_ttf is still initialised, before TTF_Quit.
    fonts = Fonts{};
    TTF_Quit();
  }
  Fonts fonts;
};

// Registering at static initialisation gives gtest the environment before any test runs. gtest
// owns and deletes it.
FontEnv* g_env = static_cast<FontEnv*>(::testing::AddGlobalTestEnvironment(new FontEnv));

}  // namespace

// Blends the ARGB source pixel over one destination pixel of the given format, so the tests never
// restate SDL's rounding.
SDL_Color sdl_blend(SDL_Color src, SDL_Color dst, Uint32 dst_format) {
  SurfacePtr s = make_surface(1, 1, SDL_PIXELFORMAT_ARGB8888, src);
  SurfacePtr d = make_surface(1, 1, dst_format, dst);
  SDL_SetSurfaceBlendMode(s.get(), SDL_BLENDMODE_BLEND);
  SDL_BlitSurface(s.get(), nullptr, d.get(), nullptr);
  return pixel(d.get(), 0, 0);
}

TTF_Font* font() {
  return g_env->fonts.font.get();
}
TTF_Font* log_font() {
  return g_env->fonts.log_font.get();
}

}  // namespace taluvo::testing_support
