/*
 * Tests the shape primitives and the blend routines. The shape tests fill small surfaces with BG,
 * draw one shape, and probe pixels at edges, corners and just outside, using a see-through colour
 * to show that shapes overwrite instead of blending. The blend tests build random sources and
 * destinations, run blend_surface or blend_row_uniform on one copy and SDL_BlitSurface on the
 * other, and require identical pictures for each destination format. A final test checks that the
 * swapped red/blue order, converted back, equals the desktop-order result exactly.
 */
#include "view/shapes.h"

#include <gtest/gtest.h>

#include <random>

#include "support.h"
#include "view/blend.h"

namespace taluvo {
namespace {

using namespace testing_support;

constexpr SDL_Color kRed{200, 10, 10, 255};
// Alpha 100 would visibly change BG if blended, so an exact match proves the colour was written as
// is.
constexpr SDL_Color kSeeThrough{50, 100, 150, 100};

// A 60×40 rectangle at (10, 20) covers x 10–69 and y 20–59. Radius 10 removes its four corner
// pixels, while (20, 20) on the top edge lies past the arc.
TEST(Shapes, RoundedRectWritesItsColourWithoutBlending) {
  SurfacePtr s = make_surface(100, 80);
  const SDL_Rect r{10, 20, 60, 40};
  fill_rounded_rect(s.get(), r, 10, kSeeThrough);
  struct Case {
    int x, y;
    bool inside;
  } cases[] = {
      {10, 20, false}, {69, 20, false}, {10, 59, false}, {69, 59, false},  // cut corners
      {20, 20, true},  {10, 30, true},  {40, 40, true},  {69, 40, true},   // edges and centre
      {9, 40, false},  {70, 40, false}, {40, 19, false}, {40, 60, false},  // just outside
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pixel(s.get(), c.x, c.y), c.inside ? kSeeThrough : BG) << c.x << "," << c.y;
  }
}

TEST(Shapes, OutlineLiesInsideTheEdgeWithTheGivenWidth) {
  SurfacePtr s = make_surface(100, 80);
  const SDL_Rect r{10, 20, 60, 40};
  fill_rounded_rect(s.get(), r, 10, kRed);
  // A width-2 outline is drawn over the fill, inset from the edge.
  draw_rounded_outline(s.get(), r, 10, 2, OUTLINE);
  // Across the middle of each side: two outline pixels, then the fill.
  EXPECT_EQ(pixel(s.get(), 10, 40), OUTLINE);
  EXPECT_EQ(pixel(s.get(), 11, 40), OUTLINE);
  EXPECT_EQ(pixel(s.get(), 12, 40), kRed);
  EXPECT_EQ(pixel(s.get(), 69, 40), OUTLINE);
  EXPECT_EQ(pixel(s.get(), 68, 40), OUTLINE);
  EXPECT_EQ(pixel(s.get(), 67, 40), kRed);
  EXPECT_EQ(pixel(s.get(), 40, 20), OUTLINE);
  EXPECT_EQ(pixel(s.get(), 40, 21), OUTLINE);
  EXPECT_EQ(pixel(s.get(), 40, 22), kRed);
  EXPECT_EQ(pixel(s.get(), 40, 59), OUTLINE);
  // The bottom edge's outline is rows 58–59, so row 57 is fill.
  EXPECT_EQ(pixel(s.get(), 40, 57), kRed);
  EXPECT_EQ(pixel(s.get(), 9, 40), BG);
  EXPECT_EQ(pixel(s.get(), 10, 20), BG);  // the corner stays rounded
  // Along the corner's diagonal: background, then outline, then fill, with no gap between.
  std::string seen;
  for (int d = 0; d < 12; ++d) {
    const SDL_Color p = pixel(s.get(), 10 + d, 20 + d);
    const char k = p == BG ? 'b' : p == OUTLINE ? 'o' : p == kRed ? 'f' : '?';
    if (seen.empty() || seen.back() != k) seen += k;
  }
  EXPECT_EQ(seen, "bof");
}

// Pixels within distance 4 are covered. (22, 23) has 2² + 3² = 13 ≤ 16 and is inside, while (23,
// 23) has 18 > 16 and is outside.
TEST(Shapes, CircleCoversPixelsWithinTheRadius) {
  SurfacePtr s = make_surface(40, 40);
  fill_circle(s.get(), 20, 20, 4, kRed);
  struct Case {
    int x, y;
    bool inside;
  } cases[] = {
      {20, 20, true},  {16, 20, true},  {24, 20, true},  {20, 16, true},
      {20, 24, true},  {15, 20, false}, {25, 20, false}, {20, 15, false},
      {20, 25, false}, {23, 23, false}, {22, 23, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pixel(s.get(), c.x, c.y) == kRed, c.inside) << c.x << "," << c.y;
  }
}

TEST(Shapes, LinesIncludeBothEndsAndStayOnePixelWide) {
  SurfacePtr s = make_surface(50, 50);
  draw_line(s.get(), 5, 10, 30, 10, kRed);
  // This line is given bottom to top, so both directions must include their ends.
  draw_line(s.get(), 40, 45, 40, 5, kRed);
  EXPECT_EQ(pixel(s.get(), 5, 10), kRed);
  EXPECT_EQ(pixel(s.get(), 30, 10), kRed);
  EXPECT_EQ(pixel(s.get(), 4, 10), BG);
  EXPECT_EQ(pixel(s.get(), 31, 10), BG);
  EXPECT_EQ(pixel(s.get(), 17, 9), BG);
  EXPECT_EQ(pixel(s.get(), 17, 11), BG);
  EXPECT_EQ(pixel(s.get(), 40, 5), kRed);
  EXPECT_EQ(pixel(s.get(), 40, 45), kRed);
  EXPECT_EQ(pixel(s.get(), 40, 4), BG);
  EXPECT_EQ(pixel(s.get(), 40, 46), BG);
}

// The clip rect covers x and y 10–29. The coordinates go up to ±2·10⁹, so intermediate sums would
// exceed int, yet only the clipped area may change.
TEST(Shapes, FarAwayAndClippedShapesStayInsideTheSurface) {
  SurfacePtr s = make_surface(50, 50);
  SDL_Rect clip{10, 10, 20, 20};
  SDL_SetClipRect(s.get(), &clip);
  fill_rounded_rect(s.get(), SDL_Rect{-1000000000, -5, 2000000000, 100}, 6, kRed);
  draw_line(s.get(), -2000000000, 15, 2000000000, 15, OUTLINE);
  draw_line(s.get(), 12, -2000000000, 12, 2000000000, OUTLINE);
  // The circle's centre is far outside the surface, so nothing of it appears.
  fill_circle(s.get(), 2000000000, 2000000000, 4, OUTLINE);
  EXPECT_EQ(pixel(s.get(), 20, 20), kRed);
  EXPECT_EQ(pixel(s.get(), 20, 15), OUTLINE);
  EXPECT_EQ(pixel(s.get(), 12, 25), OUTLINE);
  EXPECT_EQ(pixel(s.get(), 9, 20), BG);   // left of the clip
  EXPECT_EQ(pixel(s.get(), 30, 15), BG);  // right of the clip
  EXPECT_EQ(pixel(s.get(), 12, 9), BG);   // above the clip
}

TEST(Shapes, ClampRectKeepsVisibleEdges) {
  EXPECT_EQ(clamp_rect(10, 20, 30, 40), (SDL_Rect{10, 20, 30, 40}));
  // Offsets of 2⁴⁰ do not fit in SDL_Rect's ints. The result must still start far left and end far
  // right, so the on-screen part is kept.
  const SDL_Rect far = clamp_rect(-(std::int64_t{1} << 40), 0, std::int64_t{1} << 41, 10);
  EXPECT_LT(far.x, -1000000);
  EXPECT_GT(static_cast<std::int64_t>(far.x) + far.w, 1000000);
  // x near INT64_MAX leaves no visible width.
  EXPECT_EQ(clamp_rect(INT64_MAX - 5, 0, 100, 10).w, 0);
}

// The fast blend must give SDL's picture exactly, including alpha 0 and 255, odd widths (the
// tail after the vector loop) and clipping.
class BlendMatchesSdl : public ::testing::TestWithParam<Uint32> {};

TEST_P(BlendMatchesSdl, OnRandomSurfaces) {
  // A fixed seed makes every run use the same pixels.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  // The cases are an odd width (tail pixels), a negative offset (clipped left and top), a source
  // hanging off the right and bottom, and a width of 101, wider than the 100-pixel target.
  for (const auto [w, h, x, y] : {std::array{37, 11, 3, 4}, std::array{64, 9, -5, -2},
                                  std::array{13, 13, 90, 50}, std::array{101, 3, 0, 0}}) {
    SurfacePtr src(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888));
    auto* px = static_cast<Uint32*>(src->pixels);
    for (int i = 0; i < w * h; ++i) {
      const int pick = byte(rng);
      // About 40 of 256 picks force alpha 0 and another 40 force 255, so both end cases occur
      // often.
      const Uint32 a = pick < 40 ? 0 : pick < 80 ? 255 : static_cast<Uint32>(byte(rng));
      px[i] = (a << 24) | (Uint32(byte(rng)) << 16) | (Uint32(byte(rng)) << 8) | Uint32(byte(rng));
    }
    SurfacePtr mine = make_surface(100, 60, GetParam());
    auto* dp = static_cast<Uint32*>(mine->pixels);
    // Filling pitch/4 × h words also randomises any row padding, including the alpha byte.
    for (int i = 0; i < mine->pitch / 4 * mine->h; ++i) dp[i] = static_cast<Uint32>(rng());
    // The copy is made before blending, so both sides start from the same pixels.
    SurfacePtr theirs(SDL_ConvertSurfaceFormat(mine.get(), GetParam(), 0));

    blend_surface(src.get(), nullptr, mine.get(), x, y);
    SDL_SetSurfaceBlendMode(src.get(), SDL_BLENDMODE_BLEND);
    SDL_Rect at{x, y, w, h};
    // SDL clips the blit the same way blend_surface must, using the same (x, y) origin.
    SDL_BlitSurface(src.get(), nullptr, theirs.get(), &at);
    long diff = 0;
    EXPECT_TRUE(same_picture(mine.get(), theirs.get(), &diff))
        << diff << " pixels differ, " << w << "x" << h;
  }
}

TEST_P(BlendMatchesSdl, UniformRowsMatchABlitOfAPlainLayer) {
  // Alpha 1 and 254 cover rounding right next to the two ends.
  for (SDL_Color layer : {SDL_Color{0, 0, 0, 200}, SDL_Color{20, 20, 20, 220},
                          SDL_Color{90, 200, 7, 1}, SDL_Color{9, 9, 9, 254}}) {
    SurfacePtr mine = make_surface(67, 5, GetParam(), SDL_Color{0, 0, 0, 0});
    auto* dp = static_cast<Uint32*>(mine->pixels);
    // Each pixel gets a different multiple of 0x01030507, so every channel varies along the row.
    for (int i = 0; i < mine->pitch / 4 * mine->h; ++i) dp[i] = 0x01030507u * (i + 1);
    SurfacePtr theirs(SDL_ConvertSurfaceFormat(mine.get(), GetParam(), 0));
    // The layer is packed as ARGB, the same layout as a source pixel.
    const Uint32 packed =
        (Uint32(layer.a) << 24) | (Uint32(layer.r) << 16) | (Uint32(layer.g) << 8) | layer.b;
    for (int y = 0; y < mine->h; ++y) {
      blend_row_uniform(
          packed, reinterpret_cast<Uint32*>(static_cast<Uint8*>(mine->pixels) + y * mine->pitch),
          mine->w);
    }
    // An opaque-sized surface of the single layer colour, blitted whole, is SDL's result for the
    // same uniform blend.
    SurfacePtr plain = make_surface(67, 5, SDL_PIXELFORMAT_ARGB8888, layer);
    SDL_SetSurfaceBlendMode(plain.get(), SDL_BLENDMODE_BLEND);
    SDL_BlitSurface(plain.get(), nullptr, theirs.get(), nullptr);
    EXPECT_TRUE(same_picture(mine.get(), theirs.get())) << layer;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, BlendMatchesSdl,
                         ::testing::Values(SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGB888));

// A browser canvas keeps red and blue the other way round. Blending there must give each
// channel exactly the value the desktop window gets (SDL's own blit to that order rounds
// differently), for whole surfaces, the overlay's uniform rows and rows wider than one stretch.
TEST(Blend, SwappedRedAndBlueGetTheDesktopValues) {
  // Each pair couples a swapped-order format with its desktop counterpart. The canvas starts as a
  // conversion of the desktop surface, so both hold the same colours.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const auto [format, desktop_format] :
       {std::array{SDL_PIXELFORMAT_ABGR8888, SDL_PIXELFORMAT_ARGB8888},
        std::array{SDL_PIXELFORMAT_BGR888, SDL_PIXELFORMAT_RGB888}}) {
    // The 600-wide source at x −7 covers rows longer than one stretch of the blender.
    for (const auto [w, h, x, y] : {std::array{37, 11, 3, 4}, std::array{600, 3, -7, 1},
                                    std::array{13, 13, 690, 20}}) {
      SurfacePtr src(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888));
      auto* px = static_cast<Uint32*>(src->pixels);
      for (int i = 0; i < w * h; ++i) {
        const int pick = byte(rng);
        const Uint32 a = pick < 40 ? 0 : pick < 80 ? 255 : static_cast<Uint32>(byte(rng));
        px[i] = (a << 24) | (static_cast<Uint32>(rng()) & 0xffffffu);
      }
      SurfacePtr desktop = make_surface(700, 30, desktop_format);
      auto* dp = static_cast<Uint32*>(desktop->pixels);
      for (int i = 0; i < desktop->pitch / 4 * desktop->h; ++i) dp[i] = static_cast<Uint32>(rng());
      SurfacePtr canvas(SDL_ConvertSurfaceFormat(desktop.get(), format, 0));
      // The canvas must be recognised as red/blue swapped, or the comparison would not test that
      // path.
      ASSERT_EQ(blend_order(canvas.get()), PixelOrder::Abgr);

      blend_surface(src.get(), nullptr, desktop.get(), x, y);
      blend_surface(src.get(), nullptr, canvas.get(), x, y);
      const Uint32 layer = 0xc8141414u;
      for (int row = 20; row < 30; ++row) {
        blend_row_uniform(layer, static_cast<Uint32*>(desktop->pixels) + row * desktop->w, 700);
        // The packed layer colour has to be converted to the canvas order before being blended
        // there.
        blend_row_uniform(in_order(layer, PixelOrder::Abgr),
                          static_cast<Uint32*>(canvas->pixels) + row * canvas->w, 700);
      }
      // Converting back to desktop order makes the two results directly comparable.
      SurfacePtr back(SDL_ConvertSurfaceFormat(canvas.get(), desktop_format, 0));
      long diff = 0;
      EXPECT_TRUE(same_picture(back.get(), desktop.get(), &diff))
          << diff << " pixels differ, " << SDL_GetPixelFormatName(format) << " " << w << "x" << h;
    }
  }
}

}  // namespace
}  // namespace taluvo
