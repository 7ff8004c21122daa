/*
 * Tests the table view's layout: row heights derived from the window height, where row and hand
 * cards and their labels land at 800×600, 1024×768 and 1280×720, how the hand's rectangles serve
 * for click hit-testing, and how malformed or surplus row data is drawn. Sizes are set through
 * WindowSizeGuard, which the tests rely on to put back 1024×768 when it leaves scope. Pictures are
 * read back pixel by pixel from surfaces made by make_surface. Text draws are checked through the
 * text, position and colour each entry in a TextRecorder's draws holds.
 */
#include "view/table.h"

#include <gtest/gtest.h>

#include "client/snapshot.h"
#include "support.h"
#include "view/card.h"
#include "view/text.h"

namespace taluvo {
namespace {

using namespace testing_support;
using json = nlohmann::json;

// The expected rows match the height times 140, 220, 300 and 380, divided by 600 with the fraction
// dropped: at 768, 220 × 768 / 600 = 281.6 gives 281, and 601 still gives the values of 600.
TEST(WindowSize, RowPositionsScaleWithTheHeightOnly) {
  struct Case {
    int height;
    std::array<int, 4> rows;
  } cases[] = {
      {600, {140, 220, 300, 380}}, {720, {168, 264, 360, 456}},
      {768, {179, 281, 384, 486}}, {601, {140, 220, 300, 380}},  // truncated, not rounded
      {0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(compute_row_y(c.height), c.rows) << c.height;
}

// After the inner block closes, ROW_Y must be back at its 768 values, so the guard undoes every
// global it changed.
TEST(WindowSize, StartsAt1024x768AndChangesThroughApplyResolution) {
  EXPECT_EQ(WIDTH, 1024);
  EXPECT_EQ(HEIGHT, 768);
  EXPECT_EQ(ROW_Y, (std::array<int, 4>{179, 281, 384, 486}));
  {
    WindowSizeGuard size(1280, 720);
    EXPECT_EQ(WIDTH, 1280);
    EXPECT_EQ(HEIGHT, 720);
    EXPECT_EQ(ROW_Y, (std::array<int, 4>{168, 264, 360, 456}));
  }
  EXPECT_EQ(ROW_Y, (std::array<int, 4>{179, 281, 384, 486}));
}

// Row r holds per_row numbers from 1 + 10r upward, e.g. per_row 3 gives [1,2,3], [11,12,13],
// [21,22,23], [31,32,33].
json rows_of(int per_row) {
  json rows = json::array();
  for (int r = 0; r < 4; ++r) {
    json row = json::array();
    for (int c = 0; c < per_row; ++c) row.push_back(1 + r * 10 + c);
    rows.push_back(row);
  }
  return rows;
}

// A card face lies exactly at `r`: outline on its left and right edge, nothing just outside.
void expect_card_at(SDL_Surface* s, SDL_Rect r, SDL_Color fill, const std::string& what) {
  // The side edges are sampled at half height, the top and bottom 30 pixels in from the left, and
  // the fill 60 pixels in.
  const int mid = r.y + r.h / 2;
  EXPECT_EQ(pixel(s, r.x, mid), OUTLINE) << what;
  EXPECT_EQ(pixel(s, r.x + r.w - 1, mid), OUTLINE) << what;
  EXPECT_EQ(pixel(s, r.x + 30, r.y), OUTLINE) << what;
  EXPECT_EQ(pixel(s, r.x + 30, r.y + r.h - 1), OUTLINE) << what;
  EXPECT_EQ(pixel(s, r.x + 60, mid), fill) << what;
  // A card at x 0 has no column to its left on the surface, so that check is skipped; the outside
  // of the right edge is not checked at all.
  if (r.x > 0) {
    EXPECT_EQ(pixel(s, r.x - 1, mid), BG) << what;
  }
  EXPECT_EQ(pixel(s, r.x + 30, r.y - 1), BG) << what;
  EXPECT_EQ(pixel(s, r.x + 30, r.y + r.h), BG) << what;
}

// Each parameter is width, height and the hand's expected top edge, which is the height minus 150:
// 450, 618 and 570.
class AtEachSize : public ::testing::TestWithParam<std::array<int, 3>> {};

TEST_P(AtEachSize, RowCardsSitAtTheirRectangles) {
  const auto [w, h, unused] = GetParam();
  WindowSizeGuard size(w, h);
  SurfacePtr s = make_surface(w, h);
  TextRecorder rec;
  // Card c of a row spans 150 + 72c to 217 + 72c, leaving a four-pixel gap to the next, and its
  // top is 16 pixels above the row's y.
  draw_rows(s.get(), rows_of(5), nullptr);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 5; ++c) {
      expect_card_at(s.get(), SDL_Rect{150 + 72 * c, ROW_Y[r] - 16, 68, 54}, ROW_CARD_FILL,
                     "row " + std::to_string(r) + " card " + std::to_string(c));
    }
  }
  // The fifth card spans 438 to 505; the gap to a sixth is background.
  EXPECT_EQ(pixel(s.get(), 506, ROW_Y[0] + 10), BG);
  std::vector<std::string> labels;
  for (const auto& d : rec.draws) {
    // Only row labels are collected, skipping the card numbers drawn meanwhile; the n-th label
    // found must sit on the n-th row's y.
    if (d.text.starts_with("Reihe")) {
      labels.push_back(d.text);
      EXPECT_EQ(d.x, 40);
      EXPECT_EQ(d.y, ROW_Y[labels.size() - 1]);
      EXPECT_EQ(d.color, WHITE);
    }
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Reihe 1:", "Reihe 2:", "Reihe 3:", "Reihe 4:"}));
}

TEST_P(AtEachSize, HandCardsSitAtHeightMinus150AndTheListMatchesTheLayout) {
  const auto [w, h, hand_y] = GetParam();
  WindowSizeGuard size(w, h);
  SurfacePtr s = make_surface(w, h);
  // Ten cards run to 150 + 72 × 9 + 68 = 866, past the 800-pixel width, so the last ones exercise
  // cards that leave the surface.
  const std::vector<std::int64_t> hand{3, 17, 55, 60, 61, 62, 63, 64, 65, 66};
  TextRecorder rec;
  const std::vector<HandCard> cards = draw_hand(s.get(), hand, nullptr);
  ASSERT_EQ(cards.size(), hand.size());
  // hand_layout takes no surface, yet must give the very rectangles draw_hand returns.
  const std::vector<HandCard> layout = hand_layout(hand);
  ASSERT_EQ(layout.size(), hand.size());
  for (std::size_t c = 0; c < hand.size(); ++c) {
    const SDL_Rect want{150 + 72 * static_cast<int>(c), hand_y, 68, 54};
    EXPECT_EQ(cards[c].rect, want) << c;
    EXPECT_EQ(cards[c].value, hand[c]) << c;
    EXPECT_EQ(layout[c].rect, want) << c;
    // Pixels are checked only for cards lying wholly on the surface; rectangles and values are
    // checked for all of them.
    if (want.x + want.w <= w) {
      expect_card_at(s.get(), want, HAND_CARD_FILL, std::to_string(c));
    }
  }
  ASSERT_FALSE(rec.draws.empty());
  // The hand label is the first text drawn, at x 40 on the hand's top edge.
  EXPECT_EQ(rec.draws[0].text, "Hand:");
  EXPECT_EQ(rec.draws[0].x, 40);
  EXPECT_EQ(rec.draws[0].y, hand_y);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AtEachSize,
                         ::testing::Values(std::array{800, 600, 450}, std::array{1024, 768, 618},
                                           std::array{1280, 720, 570}));

// At 800 wide the tenth card starts at 150 + 72 × 9 = 798, so only columns 798 and 799 are on the
// surface; y 477 is half the card height below 450.
TEST(Hand, TenthCardAtWidth800ShowsTwoColumnsAndStillTakesClicks) {
  WindowSizeGuard size(800, 600);
  SurfacePtr s = make_surface(800, 600);
  std::vector<std::int64_t> hand(10);
  for (int i = 0; i < 10; ++i) hand[i] = i + 1;
  const auto cards = draw_hand(s.get(), hand, nullptr);
  EXPECT_EQ(cards[8].rect.x, 726);
  EXPECT_EQ(cards[9].rect.x, 798);
  EXPECT_EQ(pixel(s.get(), 798, 477), OUTLINE);
  EXPECT_EQ(pixel(s.get(), 799, 477), OUTLINE);
  // Hit-testing by the inside rule: a point in at most one card, gaps and label in none.
  struct Click {
    SDL_Point p;
    int card;  // -1: none
  } clicks[] = {{{799, 460}, 9},  {{798, 503}, 9},  {{150, 450}, 0}, {{217, 460}, 0},
                {{218, 460}, -1}, {{221, 460}, -1}, {{222, 460}, 1}, {{160, 504}, -1},
                {{50, 460}, -1},  {{160, 449}, -1}};
  // The first card containing the point wins. SDL_PointInRect takes x up to but not including x +
  // w, so (217, 460) is in card 0, (218, 460) in the gap and (222, 460) in card 1; y 504 = 450 +
  // 54 is below the cards and y 449 above. The tenth card takes (799, 460) because its rectangle
  // runs past the edge.
  for (const auto& c : clicks) {
    int hit = -1;
    for (std::size_t i = 0; i < cards.size() && hit < 0; ++i) {
      if (SDL_PointInRect(&c.p, &cards[i].rect)) hit = static_cast<int>(i);
    }
    EXPECT_EQ(hit, c.card) << c.p.x << "," << c.p.y;
  }
}

// Without cards the label is still drawn, and the returned list is empty.
TEST(Hand, EmptyHandDrawsItsLabelAndGivesNoCards) {
  SurfacePtr s = make_surface(1024, 768);
  TextRecorder rec;
  EXPECT_TRUE(draw_hand(s.get(), {}, font()).empty());
  EXPECT_EQ(rec.texts(), std::vector<std::string>{"Hand:"});
}

// Values are drawn and returned in the order given, each after the label.
TEST(Hand, CardsKeepTheGivenOrder) {
  SurfacePtr s = make_surface(1024, 768);
  TextRecorder rec;
  const auto cards = draw_hand(s.get(), {3, 17, 55}, font());
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].value, 3);
  EXPECT_EQ(cards[2].value, 55);
  EXPECT_EQ(rec.texts(), (std::vector<std::string>{"Hand:", "3", "17", "55"}));
}

TEST(Rows, LabelsFollowTheNumberOfRows) {
  struct Case {
    json rows;
    std::vector<std::string> texts;
  } cases[] = {
      {json::array({json::array(), json::array(), json::array(), json::array()}),
       {"Reihe 1:", "Reihe 2:", "Reihe 3:", "Reihe 4:"}},
      {json::array(), {}},
      {json::array({json::array({7})}), {"Reihe 1:", "7"}},
      // Something that is not a list of rows reads as no rows; a row that is not a list as
      // a row without cards.
      {json::object({{"a", 1}}), {}},
      {json::array({"x", 5}), {"Reihe 1:", "Reihe 2:"}},
  };
  // A fresh surface and recorder per case keep one case's texts out of the next.
  for (const auto& c : cases) {
    SurfacePtr s = make_surface(1024, 768);
    TextRecorder rec;
    draw_rows(s.get(), c.rows, font());
    EXPECT_EQ(rec.texts(), c.texts) << c.rows;
  }
}

// Four empty rows appear only when the state has no rows key at all; a rows key that is empty or
// null gives none.
TEST(Rows, ASnapshotWithoutRowsShowsFourEmptyRows) {
  struct Case {
    json state;
    std::size_t labels;
  } cases[] = {
      {json::object(), 4},
      {json(nullptr), 4},
      {json{{"rows", json::array()}}, 0},
      {json{{"rows", nullptr}}, 0},  // present but not a list: no rows
      {json{{"rows", json::array({json::array({1})})}}, 1},
  };
  for (const auto& c : cases) {
    SurfacePtr s = make_surface(1024, 768);
    TextRecorder rec;
    draw_rows(s.get(), table_inputs(c.state).rows, nullptr);
    std::size_t labels = 0;
    // The bool adds as 0 or 1, counting the labels.
    for (const auto& d : rec.draws) labels += d.text.starts_with("Reihe");
    EXPECT_EQ(labels, c.labels) << c.state;
  }
}

// Only the first four rows are drawn, so appending a fifth must leave every pixel the same.
TEST(Rows, AFifthRowChangesNothing) {
  json four = rows_of(3);
  json five = four;
  five.push_back(json::array({1, 2, 3}));
  SurfacePtr a = make_surface(1024, 768);
  SurfacePtr b = make_surface(1024, 768);
  draw_rows(a.get(), four, font());
  draw_rows(b.get(), five, font());
  EXPECT_TRUE(same_picture(a.get(), b.get()));
}

}  // namespace
}  // namespace taluvo
