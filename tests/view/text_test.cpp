/*
 * Tests the text drawing layer. draw_text must keep rendered texts in a cache keyed by text, font
 * and colour, and drawing from that cache or cutting a long text must give the same pixels as a
 * plain SDL_ttf render and blit. Null, empty or off-surface input must draw and render nothing.
 * text_cache_stats supplies the render count and widest render that the tests compare before and
 * after each draw.
 */
#include "view/text.h"

#include <gtest/gtest.h>

#include "support.h"

namespace taluvo {
namespace {

using namespace testing_support;

// Moving the same text does not render again, while a new colour and another font each cost one
// render.
TEST(TextCache, RendersEachTextFontAndColourOnce) {
  SurfacePtr s = make_surface(300, 100);
  const std::size_t before = text_cache_stats().renders;
  draw_text(s.get(), font(), "Cache probe 1", 10, 10, WHITE);
  draw_text(s.get(), font(), "Cache probe 1", 50, 40, WHITE);
  EXPECT_EQ(text_cache_stats().renders, before + 1);
  draw_text(s.get(), font(), "Cache probe 1", 10, 10, YELLOW);
  draw_text(s.get(), log_font(), "Cache probe 1", 10, 10, WHITE);
  EXPECT_EQ(text_cache_stats().renders, before + 3);
}

TEST(TextCache, CachedDrawGivesTheSamePictureAsSdl) {
  // Whatever the cache keeps (an ink box, a blend of its own), the pixels equal a fresh
  // render blitted by SDL.
  for (const char* text :
       {"Bereit-Status: Anna: [x]", "\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC", "g_j|"}) {
    SurfacePtr mine = make_surface(400, 60);
    SurfacePtr theirs = make_surface(400, 60);
    draw_text(mine.get(), font(), text, 7, 9, YELLOW);
    draw_text(mine.get(), font(), text, 7, 9, YELLOW);  // second time from the cache
    SDL_Surface* r = TTF_RenderUTF8_Blended(font(), text, YELLOW);
    ASSERT_TRUE(r);
    SDL_Rect at{7, 9, r->w, r->h};
    SDL_SetSurfaceBlendMode(r, SDL_BLENDMODE_BLEND);
    // Blitting twice mirrors the two draws, so the cached copy's blending over its own earlier
    // output must match too.
    SDL_BlitSurface(r, nullptr, theirs.get(), &at);
    SDL_BlitSurface(r, nullptr, theirs.get(), &at);
    SDL_FreeSurface(r);
    EXPECT_TRUE(same_picture(mine.get(), theirs.get())) << text;
  }
}

// Widths are compared with real renders, including a single glyph and non-ASCII text; empty text
// and a null font both give 0.
TEST(TextWidth, IsTheRenderedWidth) {
  for (const char* text : {"Punktestand (Spiele)", "Anna: 12", "W", "\xE2\x82\xAC\xE2\x82\xAC"}) {
    SDL_Surface* r = TTF_RenderUTF8_Blended(font(), text, WHITE);
    ASSERT_TRUE(r);
    EXPECT_EQ(text_width(font(), text), r->w) << text;
    SDL_FreeSurface(r);
  }
  EXPECT_EQ(text_width(font(), ""), 0);
  EXPECT_EQ(text_width(nullptr, "abc"), 0);
}

// A null font, an empty text or a null surface each leave the surface equal to a blank one made
// the same way.
TEST(DrawText, NothingForANullFontOrAnEmptyText) {
  SurfacePtr s = make_surface(100, 40);
  SurfacePtr untouched = make_surface(100, 40);
  draw_text(s.get(), nullptr, "abc", 5, 5, WHITE);
  draw_text(s.get(), font(), "", 5, 5, WHITE);
  draw_text(nullptr, font(), "abc", 5, 5, WHITE);
  EXPECT_TRUE(same_picture(s.get(), untouched.get()));
}

// Long texts are cut to what can show before rendering; the picture must not change.
TEST(DrawText, CutLongTextsLookTheSameAsWholeOnes) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "Spieler" + std::to_string(i) + " \xC3\xA4 | ";
  ASSERT_GT(text.size(), 600u);
  struct Case {
    int x;
  } cases[] = {{40}, {-1500}, {900}};
  for (const auto& c : cases) {
    SurfacePtr mine = make_surface(1024, 40);
    SurfacePtr theirs = make_surface(1024, 40);
    const std::size_t before = text_cache_stats().renders;
    draw_text(mine.get(), font(), text, c.x, 5, WHITE);
    // Each draw costs exactly one render, and a render 4000 or more pixels wide counts as the
    // whole text.
    EXPECT_EQ(text_cache_stats().renders, before + 1);
    EXPECT_LT(text_cache_stats().widest, 4000) << "rendered whole at x " << c.x;
    SDL_Surface* r = TTF_RenderUTF8_Blended(font(), text.c_str(), WHITE);
    ASSERT_TRUE(r);
    SDL_Rect at{c.x, 5, r->w, r->h};
    SDL_SetSurfaceBlendMode(r, SDL_BLENDMODE_BLEND);
    SDL_BlitSurface(r, nullptr, theirs.get(), &at);
    SDL_FreeSurface(r);
    long diff = 0;
    EXPECT_TRUE(same_picture(mine.get(), theirs.get(), &diff)) << diff << " at x " << c.x;
    // Cleared after each case so the next draw renders anew.
    clear_text_cache();
  }
}

// x 200 on a 200-wide surface and y 100 on a 100-high one start just past the edge, and at x −500
// the short text ends before x 0. The extremes of the 64-bit range must not wrap into view either;
// none of these may render.
TEST(DrawText, TextsThatCannotShowAreNotRendered) {
  SurfacePtr s = make_surface(200, 100);
  const std::size_t before = text_cache_stats().renders;
  draw_text(s.get(), font(), "right of the edge", 200, 10, WHITE);
  draw_text(s.get(), font(), "below", 10, 100, WHITE);
  draw_text(s.get(), font(), "left", -500, 10, WHITE);
  draw_text(s.get(), font(), "far", INT64_MIN, INT64_MIN, WHITE);
  draw_text(s.get(), font(), "far", INT64_MAX, INT64_MAX, WHITE);
  EXPECT_EQ(text_cache_stats().renders, before);
}

}  // namespace
}  // namespace taluvo
