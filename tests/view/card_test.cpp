/*
 * Checks draw_card's output pixel by pixel on surfaces from make_surface: which of eight mark
 * places are painted for a penalty value, where outline and background fall for rectangles of
 * several sizes, where and in which colour the value text is drawn, and that non-integer JSON
 * values get text but no marks. marks_at samples one pixel per mark place relative to the card's
 * corner, and TextRecorder collects the text draws so their string, position and colour can be
 * compared.
 */
#include "view/card.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "support.h"
#include "view/text.h"

namespace taluvo {
namespace {

using namespace testing_support;

constexpr SDL_Color kFill{60, 90, 150, 255};

// Which of the eight possible mark places (two lines of four) hold a mark.
std::set<std::pair<int, int>> marks_at(SDL_Surface* s, int x, int y) {
  std::set<std::pair<int, int>> found;
  for (int line = 0; line < 2; ++line) {
    for (int col = 0; col < 4; ++col) {
      const int cx = x + 12 + 13 * col;
      const int cy = y + 32 + 11 * line;
      if (pixel(s, cx, cy) == MARK_COLOR) found.insert({cx - x, cy - y});
    }
  }
  return found;
}

TEST(CardFace, MarkPatternsFollowThePenaltyPoints) {
  using Marks = std::set<std::pair<int, int>>;
  // The cases expect 11, 110 and 0 to show the same five marks, and -10 the same three as 10.
  struct Case {
    std::int64_t value;
    Marks marks;
  } cases[] = {
      {3, {{12, 32}}},
      {5, {{12, 32}, {25, 32}}},
      {10, {{12, 32}, {25, 32}, {38, 32}}},
      {11, {{12, 32}, {25, 32}, {38, 32}, {51, 32}, {12, 43}}},
      {55, {{12, 32}, {25, 32}, {38, 32}, {51, 32}, {12, 43}, {25, 43}, {38, 43}}},
      {110, {{12, 32}, {25, 32}, {38, 32}, {51, 32}, {12, 43}}},
      {0, {{12, 32}, {25, 32}, {38, 32}, {51, 32}, {12, 43}}},
      {-10, {{12, 32}, {25, 32}, {38, 32}}},
  };
  for (const auto& c : cases) {
    SurfacePtr s = make_surface(120, 100);
    // A null font is passed, because this case reads only marks and fill.
    draw_card(s.get(), SDL_Rect{20, 30, 68, 54}, c.value, nullptr, kFill, WHITE);
    EXPECT_EQ(marks_at(s.get(), 20, 30), c.marks) << c.value;
    // Marks do not touch: between two neighbours of a line lies fill.
    EXPECT_EQ(pixel(s.get(), 20 + 12 + 6, 30 + 32), kFill) << c.value;
  }
}

TEST(CardFace, FillAndOutlineFollowTheRectangleWhileTextAndMarksKeepTheirOffsets) {
  // The last rectangle is smaller than the 68x54 face used elsewhere, which tests that the fixed
  // offsets still hold.
  for (SDL_Rect r : {SDL_Rect{20, 30, 68, 54}, SDL_Rect{15, 10, 100, 80}, SDL_Rect{5, 5, 40, 30}}) {
    SurfacePtr s = make_surface(140, 120);
    TextRecorder rec;
    draw_card(s.get(), r, 55, font(), kFill, WHITE);
    EXPECT_EQ(pixel(s.get(), r.x + r.w / 2, r.y), OUTLINE) << r;
    // The row below the top edge is outline too, so the top outline is at least two pixels thick.
    EXPECT_EQ(pixel(s.get(), r.x + r.w / 2, r.y + 1), OUTLINE) << r;
    EXPECT_EQ(pixel(s.get(), r.x, r.y + r.h / 2), OUTLINE) << r;
    EXPECT_EQ(pixel(s.get(), r.x + r.w - 1, r.y + r.h / 2), OUTLINE) << r;
    // One pixel past the right edge is background: nothing is painted outside r.
    EXPECT_EQ(pixel(s.get(), r.x + r.w, r.y + r.h / 2), BG) << r;
    EXPECT_EQ(pixel(s.get(), r.x, r.y), BG) << r;  // rounded corner
    ASSERT_EQ(rec.draws.size(), 1u);
    EXPECT_EQ(rec.draws[0].text, "55");
    // The text sits at (12, 10) from the corner whatever the rectangle's size.
    EXPECT_EQ(rec.draws[0].x, r.x + 12);
    EXPECT_EQ(rec.draws[0].y, r.y + 10);
    EXPECT_EQ(rec.draws[0].color, WHITE);
    // Marks are not clipped to a small face: the seventh lies at (38, 43) whatever the size.
    EXPECT_EQ(pixel(s.get(), r.x + 38, r.y + 43), MARK_COLOR) << r;
  }
}

TEST(CardFace, ValueTextIsDrawnAndMarksCoverIt) {
  SurfacePtr plain = make_surface(120, 100);
  SurfacePtr with_text = make_surface(120, 100);
  draw_card(plain.get(), SDL_Rect{20, 30, 68, 54}, 100, nullptr, kFill, WHITE);
  draw_card(with_text.get(), SDL_Rect{20, 30, 68, 54}, 100, font(), kFill, WHITE);
  long diff = 0;
  // With and without a font, the pictures must differ in more than 20 pixels, yet the first mark
  // place still shows MARK_COLOR, so marks are painted over the text.
  EXPECT_FALSE(same_picture(plain.get(), with_text.get(), &diff));
  EXPECT_GT(diff, 20);
  EXPECT_EQ(pixel(with_text.get(), 20 + 12, 30 + 32), MARK_COLOR);
}

// Values of other JSON types: a face with their display text and no marks.
TEST(CardFace, NonIntegerValuesShowTheirTextWithoutMarks) {
  struct Case {
    nlohmann::json value;
    std::string text;
  } cases[] = {
      {"abc", "abc"}, {12.5, "12.5"},
      {nullptr, ""},  {nlohmann::json::array({1, 2}), "[1,2]"},
      {true, "true"}, {18446744073709551615ull, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    SurfacePtr s = make_surface(120, 100);
    TextRecorder rec;
    draw_card(s.get(), SDL_Rect{20, 30, 68, 54}, c.value, font(), kFill, WHITE);
    ASSERT_EQ(rec.draws.size(), 1u) << c.value;
    EXPECT_EQ(rec.draws[0].text, c.text);
    EXPECT_TRUE(marks_at(s.get(), 20, 30).empty()) << c.value;
    // The left edge at 27 pixels down is outline, so the face is still drawn even though it has no
    // marks.
    EXPECT_EQ(pixel(s.get(), 20, 30 + 27), OUTLINE) << c.value;
  }
  // An integer given as JSON is an ordinary card.
  SurfacePtr s = make_surface(120, 100);
  draw_card(s.get(), SDL_Rect{20, 30, 68, 54}, nlohmann::json(55), nullptr, kFill, WHITE);
  // JSON 55 gives the seven marks of the integer case.
  EXPECT_EQ(marks_at(s.get(), 20, 30).size(), 7u);
}

}  // namespace
}  // namespace taluvo
