#pragma once
// The fonts and the blend probe of the view tests, and the shared surface helpers.
#include <SDL.h>
#include <SDL_ttf.h>

#include "support/surface.h"
#include "support/window_size_guard.h"
#include "view/colors.h"

namespace taluvo::testing_support {

using testing::make_surface;
using testing::pixel;
using testing::same_picture;
using testing::SurfacePtr;
using testing::WindowSizeGuard;

// Source-over of one colour over another as SDL's own blitter computes it: a one-pixel blit,
// so the tests never restate the arithmetic.
SDL_Color sdl_blend(SDL_Color src, SDL_Color dst, Uint32 dst_format = SDL_PIXELFORMAT_ARGB8888);

TTF_Font* font();
TTF_Font* log_font();

}  // namespace taluvo::testing_support
