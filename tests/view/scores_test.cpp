/*
 * Tests the score overlay and the game-over banner by drawing onto off-screen surfaces, probing
 * pixels against colours that SDL's own blitter computes, and recording text draws to check
 * strings, positions and colours. overlay() runs draw_score_overlay on a WIDTH×HEIGHT surface
 * while a TextRecorder is alive and keeps both the picture and the draws, and find() picks out one
 * recorded draw by exact text and y. Several pixel tests pass a null font, and the text tests pass
 * the shared test font. WindowSizeGuard changes the window size that the overlay reads for the
 * layer size and for centring.
 */
#include "view/scores.h"

#include <gtest/gtest.h>

#include "common/fields.h"
#include "support.h"
#include "view/text.h"

namespace taluvo {
namespace {

using namespace testing_support;
using json = nlohmann::json;

// Expected grid-line colour. It has alpha 255, so blending the layer leaves grid pixels at exactly
// this value, and the tests compare it directly.
constexpr SDL_Color kGrid{60, 60, 60, 255};

// Each cell is 100 + 10·round + seat, so every value is distinct and its text can be looked up on
// its own. For example, round index 2, seat 1 gives 121.
json history_of(int rounds, int seats) {
  json h = json::array();
  for (int r = 0; r < rounds; ++r) {
    json row = json::array();
    for (int i = 0; i < seats; ++i) row.push_back(100 + r * 10 + i);
    h.push_back(row);
  }
  return h;
}

// The drawn surface together with every text draw recorded while it was drawn.
struct Frame {
  SurfacePtr screen;
  std::vector<TextDraw> draws;
};

// The recorder must exist across the draw call so it captures the texts, and its draws are copied
// out before it goes out of scope.
Frame overlay(const json& names, const json& scores, std::int64_t you, const json& history,
              TTF_Font* f = font()) {
  Frame fr{make_surface(WIDTH, HEIGHT), {}};
  TextRecorder rec;
  draw_score_overlay(fr.screen.get(), names, scores, f, you, history);
  fr.draws = rec.draws;
  return fr;
}

// Matches on text and y only, ignoring x, and returns the first hit. The pointer refers into
// f.draws and stays valid only while the Frame lives.
const TextDraw* find(const Frame& f, const std::string& text, std::int64_t y) {
  for (const auto& d : f.draws) {
    if (d.text == text && d.y == y) return &d;
  }
  return nullptr;
}

// Pixel colours after the layer is blended over the background, as SDL blends them.
SDL_Color dimmed() {
  return sdl_blend({0, 0, 0, 200}, BG);
}
// Colour inside the table: (20, 20, 20, 220) blended over BG.
SDL_Color table_bg() {
  return sdl_blend({20, 20, 20, 220}, BG);
}

// Four seats and three rounds. The 526-wide table is centred on 512 (512 − 263 = 249) and is 112
// tall (4 rows × 26 + 8), so x 774 and y 251 are its last inside pixels.
TEST(ScoreOverlay, WorkedExampleGeometry) {
  const json names = {"Anna", "Ben", "Carla", "Dieter"};
  const Frame f = overlay(names, {1, 2, 3, 4}, 1, history_of(3, 4), nullptr);
  SDL_Surface* s = f.screen.get();
  // Background (249, 140, 526, 112), rounded by 6.
  EXPECT_EQ(pixel(s, 251, 200), table_bg());
  EXPECT_EQ(pixel(s, 774, 200), table_bg());
  EXPECT_EQ(pixel(s, 248, 200), dimmed());
  EXPECT_EQ(pixel(s, 775, 200), dimmed());
  EXPECT_EQ(pixel(s, 400, 140), table_bg());
  EXPECT_EQ(pixel(s, 400, 139), dimmed());
  EXPECT_EQ(pixel(s, 400, 251), table_bg());
  EXPECT_EQ(pixel(s, 400, 252), dimmed());
  // The corner pixel falls outside the radius-6 rounding, so it shows the dimmed window.
  EXPECT_EQ(pixel(s, 249, 140), dimmed());
  // Horizontal lines from x 253 to 771.
  for (int y : {144, 170, 196, 222, 248}) {
    EXPECT_EQ(pixel(s, 253, y), kGrid) << y;
    EXPECT_EQ(pixel(s, 600, y), kGrid) << y;
    EXPECT_EQ(pixel(s, 771, y), kGrid) << y;
    EXPECT_EQ(pixel(s, 252, y), table_bg()) << y;
    EXPECT_EQ(pixel(s, 772, y), table_bg()) << y;
  }
  // One row below a line is already table background, so horizontal lines are one pixel thick.
  EXPECT_EQ(pixel(s, 600, 145), table_bg());
  // Vertical lines from y 144 to 248.
  for (int x : {253, 323, 433, 543, 653, 763}) {
    // Columns run 70 wide for the round column, then 110 per seat: 253, 323, 433, 543, 653, 763.
    EXPECT_EQ(pixel(s, x, 144), kGrid) << x;
    EXPECT_EQ(pixel(s, x, 183), kGrid) << x;
    EXPECT_EQ(pixel(s, x, 248), kGrid) << x;
    EXPECT_EQ(pixel(s, x, 143), table_bg()) << x;
    EXPECT_EQ(pixel(s, x, 249), table_bg()) << x;
  }
  // One pixel right of the last vertical line is background again.
  EXPECT_EQ(pixel(s, 764, 183), table_bg());
  // The rest of the window is dimmed, and the layer covers the whole window.
  EXPECT_EQ(pixel(s, 0, 0), dimmed());
  EXPECT_EQ(pixel(s, 1023, 767), dimmed());
}

TEST(ScoreOverlay, WorkedExampleTexts) {
  const json names = {"Anna", "Ben", "Carla", "Dieter"};
  // `you` = 1, so seat 1 (Ben) is expected in HIGHLIGHT, both in its column values and in its
  // score line.
  const Frame f = overlay(names, {12, 30, 7, 19}, 1, history_of(3, 4));
  const TextDraw* runde = find(f, "Runde", 146);
  ASSERT_TRUE(runde);
  // The header text sits 4 pixels right of the first vertical line (253 + 4), and each seat
  // heading sits 4 right of its column line (323 + 4 = 327).
  EXPECT_EQ(runde->x, 257);
  EXPECT_EQ(runde->color, YELLOW);
  const std::int64_t cols[] = {327, 437, 547, 657};
  for (int i = 0; i < 4; ++i) {
    const TextDraw* head = find(f, names[i].get<std::string>(), 146);
    ASSERT_TRUE(head) << i;
    EXPECT_EQ(head->x, cols[i]);
    EXPECT_EQ(head->color, YELLOW);
  }
  for (int k = 1; k <= 3; ++k) {
    // Row k text y: for k = 2, this is 140 + 52 + 4 = 196.
    const std::int64_t y = 140 + 26 * k + 4;
    const TextDraw* round = find(f, std::to_string(k), y);
    ASSERT_TRUE(round) << k;
    // Round numbers are indented further than the header, at 261.
    EXPECT_EQ(round->x, 261);
    EXPECT_EQ(round->color, WHITE);
    for (int i = 0; i < 4; ++i) {
      const TextDraw* v = find(f, std::to_string(100 + (k - 1) * 10 + i), y);
      ASSERT_TRUE(v) << k << "/" << i;
      EXPECT_EQ(v->x, cols[i]);
      EXPECT_EQ(v->color, i == 1 ? HIGHLIGHT : WHITE);
    }
  }
  // Heading and score lines are centred: left edge at 512 - floor(width / 2).
  const TextDraw* heading = find(f, "Punktestand (Spiele)", 50);
  ASSERT_TRUE(heading);
  EXPECT_EQ(heading->x, 512 - text_width(font(), heading->text) / 2);
  EXPECT_EQ(heading->color, YELLOW);
  const std::string lines[] = {"Anna: 12", "Ben: 30", "Carla: 7", "Dieter: 19"};
  for (int i = 0; i < 4; ++i) {
    // Score lines stack 22 pixels apart from y 80, one per score, beneath the heading at y 50.
    const TextDraw* line = find(f, lines[i], 80 + 22 * i);
    ASSERT_TRUE(line) << lines[i];
    EXPECT_EQ(line->x, 512 - text_width(font(), lines[i]) / 2);
    EXPECT_EQ(line->color, i == 1 ? HIGHLIGHT : WHITE);
  }
}

// With no seats and no rounds, only the 70-wide round column is left. The background is 86 wide
// (70 + 16) and centred at 512 − 43 = 469. It is 60 tall because one empty row stays below the
// header, which gives lines at 144, 170 and 196.
TEST(ScoreOverlay, EmptyInputsGiveTheRoundColumnAlone) {
  const Frame f = overlay(json::array(), json::array(), 0, json::array(), nullptr);
  SDL_Surface* s = f.screen.get();
  // Background (469, 140, 86, 60).
  EXPECT_EQ(pixel(s, 471, 160), table_bg());
  EXPECT_EQ(pixel(s, 468, 160), dimmed());
  EXPECT_EQ(pixel(s, 554, 160), table_bg());
  EXPECT_EQ(pixel(s, 555, 160), dimmed());
  EXPECT_EQ(pixel(s, 500, 199), table_bg());
  EXPECT_EQ(pixel(s, 500, 200), dimmed());
  for (int y : {144, 170, 196}) {
    EXPECT_EQ(pixel(s, 473, y), kGrid);
    EXPECT_EQ(pixel(s, 551, y), kGrid);
    EXPECT_EQ(pixel(s, 552, y), table_bg());
  }
  // Verticals at 473 and 543 are 70 apart: the round column's two edges.
  for (int x : {473, 543}) {
    EXPECT_EQ(pixel(s, x, 180), kGrid);
    EXPECT_EQ(pixel(s, x, 197), table_bg());
  }
  const Frame t = overlay(json::array(), json::array(), 0, json::array());
  std::vector<std::string> texts;
  for (const auto& d : t.draws) texts.push_back(d.text);
  // Only the heading and the round column's header are drawn, in that order, because there are no
  // names, scores or rounds.
  EXPECT_EQ(texts, (std::vector<std::string>{"Punktestand (Spiele)", "Runde"}));
  // 473 + 4, the same header inset as in the four-seat table.
  EXPECT_EQ(find(t, "Runde", 146)->x, 477);
}

// Two seats give width 70 + 220 + 16 = 306, so table_x = 512 − 153. Twelve rounds are capped at
// ten, giving 11 rows: the last line is at 144 + 26·11 = 430, and the background ends at 140 + 294
// − 1 = 433.
TEST(ScoreOverlay, OnlyTheFirstTenRoundsAreShown) {
  const Frame f = overlay({"A", "B"}, {1, 2}, 0, history_of(12, 2));
  SDL_Surface* s = f.screen.get();
  // table_x 512 - 153 = 359; total_rows 11, table_height 294, last line at y 430.
  EXPECT_EQ(pixel(s, 380, 430), kGrid);
  EXPECT_EQ(pixel(s, 380, 431), table_bg());
  EXPECT_EQ(pixel(s, 380, 433), table_bg());
  EXPECT_EQ(pixel(s, 380, 434), dimmed());
  EXPECT_TRUE(find(f, "10", 140 + 26 * 10 + 4));
  EXPECT_FALSE(find(f, "11", 140 + 26 * 11 + 4));
  // 200 is history_of's value for round index 10, seat 0, which lies past the cap.
  EXPECT_FALSE(find(f, "200", 140 + 26 * 11 + 4));  // round 11's first value
}

TEST(ScoreOverlay, SeatLabelsForMissingAndEmptyNames) {
  // Two names but three scores: score lines take the seat's name when there is one, and otherwise
  // P plus the 1-based seat, and an empty name is replaced the same way. Columns follow the names,
  // so the history's third value (102) gets no column.
  const Frame f = overlay({"Anna", ""}, {5, 6, 7}, 0, history_of(1, 3));
  EXPECT_TRUE(find(f, "Anna: 5", 80));
  EXPECT_TRUE(find(f, "P2: 6", 102));
  EXPECT_TRUE(find(f, "P3: 7", 124));
  EXPECT_TRUE(find(f, "P2", 146));
  EXPECT_FALSE(find(f, "102", 170));  // the third value has no column
  EXPECT_TRUE(find(f, "101", 170));
}

TEST(ScoreOverlay, AnIndexThatIsNoSeatHighlightsNothing) {
  // −1, the seat count 2, and both int64 extremes all lie outside seats 0 and 1, so no draw may
  // use HIGHLIGHT.
  for (std::int64_t you : {std::int64_t{-1}, std::int64_t{2}, INT64_MAX, INT64_MIN}) {
    const Frame f = overlay({"A", "B"}, {1, 2}, you, history_of(2, 2));
    for (const auto& d : f.draws) EXPECT_FALSE(d.color == HIGHLIGHT) << you << " " << d.text;
  }
}

// Ten seats make the table 70 + 1100 + 16 = 1186 wide, so on an 800-wide window table_x = 400 −
// 593 = −193. The verticals at −189 and −119 lie off-screen, and the later ones land at −9 + 110k
// (101 for k = 1, 761 for k = 7). The table background spans the whole width.
TEST(ScoreOverlay, AWideTableReachesPastBothEdges) {
  WindowSizeGuard size(800, 600);
  json names = json::array();
  for (int i = 0; i < 10; ++i) names.push_back("N" + std::to_string(i));
  const Frame f = overlay(names, json::array(), 0, history_of(2, 10), nullptr);
  SDL_Surface* s = f.screen.get();
  // table_x -193: the first column lines lie off-screen, the next at -9 + 110 k.
  EXPECT_EQ(pixel(s, 0, 160), table_bg());
  EXPECT_EQ(pixel(s, 799, 160), table_bg());
  EXPECT_EQ(pixel(s, 101, 160), kGrid);
  EXPECT_EQ(pixel(s, 761, 160), kGrid);
  EXPECT_EQ(pixel(s, 100, 160), table_bg());
  EXPECT_EQ(pixel(s, 0, 144), kGrid);
  EXPECT_EQ(pixel(s, 799, 144), kGrid);
  // Two rounds end the table well above y 599, so the bottom stays dimmed.
  EXPECT_EQ(pixel(s, 799, 599), dimmed());
}

TEST(ScoreOverlay, LayerHasTheCurrentWindowSize) {
  WindowSizeGuard size(800, 600);
  // The surface is larger than the 800×600 window, and only the window-sized part is dimmed.
  // Pixels at x 800 or y 600 keep BG.
  SurfacePtr big = make_surface(1024, 768);
  draw_score_overlay(big.get(), json::array(), json::array(), nullptr, 0, json::array());
  EXPECT_EQ(pixel(big.get(), 799, 599), dimmed());
  EXPECT_EQ(pixel(big.get(), 800, 100), BG);
  EXPECT_EQ(pixel(big.get(), 100, 600), BG);
  // Centred on the current width: the empty table's background starts at 400 - 43.
  EXPECT_EQ(pixel(big.get(), 358, 160), table_bg());
  EXPECT_EQ(pixel(big.get(), 356, 160), dimmed());
}

// The fast path (only the busy part of the layer is made; the rest is blended as one colour)
// against a whole layer blitted by SDL.
TEST(ScoreOverlay, SamePictureAsBlittingTheWholeLayerWithSdl) {
  // Five names and six scores, one of them empty, exercise the name fallback and the extra score
  // in both paths.
  const json names = {"Anna", "", "Carla", "Dieter", "Emil"};
  const json scores = {12, 30, 7, 19, 3, 8};
  struct Case {
    Uint32 format;
    int width, height;
  } cases[] = {{SDL_PIXELFORMAT_ARGB8888, 1024, 768},
               {SDL_PIXELFORMAT_RGB888, 1024, 768},
               {SDL_PIXELFORMAT_RGB888, 800, 600}};
  for (const auto& c : cases) {
    WindowSizeGuard size(c.width, c.height);
    SurfacePtr fast = make_surface(1024, 768, c.format);
    // Something under the layer that is not flat, alpha included.
    for (int y = 0; y < 768; y += 7) {
      SDL_Rect band{0, y, 1024, 3};
      SDL_FillRect(fast.get(), &band,
                   SDL_MapRGBA(fast->format, y % 256, 255 - y % 256, 90, (y * 3) % 256));
    }
    // Converting to the same format gives a second surface with identical pixels, taken before the
    // overlay is drawn.
    SurfacePtr reference(SDL_ConvertSurfaceFormat(fast.get(), c.format, 0));
    draw_score_overlay(fast.get(), names, scores, font(), 1, history_of(4, 5));

    SurfacePtr layer(
        SDL_CreateRGBSurfaceWithFormat(0, WIDTH, HEIGHT, 32, SDL_PIXELFORMAT_ARGB8888));
    // The reference path: the full layer drawn separately, then blitted by SDL with blending on.
    draw_score_layer(layer.get(), names, scores, font(), 1, history_of(4, 5));
    SDL_SetSurfaceBlendMode(layer.get(), SDL_BLENDMODE_BLEND);
    SDL_BlitSurface(layer.get(), nullptr, reference.get(), nullptr);
    long diff = 0;
    EXPECT_TRUE(same_picture(fast.get(), reference.get(), &diff))
        << diff << " pixels differ at " << c.width << "x" << c.height;
  }
}

// On an ABGR surface, the dimmed colour must match SDL's ARGB blend within 1 per channel, and the
// opaque grid must match exactly.
TEST(ScoreOverlay, OtherPixelLayoutsGetTheOverlayToo) {
  SurfacePtr s = make_surface(1024, 768, SDL_PIXELFORMAT_ABGR8888);
  draw_score_overlay(s.get(), json::array(), json::array(), nullptr, 0, json::array());
  // (5, 700) lies far from the empty table, so it only shows the dimmed layer.
  const SDL_Color far = pixel(s.get(), 5, 700);
  const SDL_Color want = sdl_blend({0, 0, 0, 200}, BG);
  EXPECT_NEAR(far.r, want.r, 1);
  EXPECT_NEAR(far.b, want.b, 1);
  EXPECT_EQ(pixel(s.get(), 473, 144), kGrid);
}

// Only seats that have both a name and a score are listed, so the count is the shorter list. A
// null name becomes P plus the seat, and non-string names and scores appear as their value's text
// ("x" unquoted, 2.5). A missing field or a non-object message leaves only the prefix.
TEST(Banner, TextListsSeatsWithBothNameAndScore) {
  struct Case {
    json msg;
    std::string text;
  } cases[] = {
      {{{"names", {"Anna", "", "Ben"}}, {"scores", {12, 30, 7}}},
       "Game over (TAB blendet Punkte ein): Anna 12 | P2 30 | Ben 7"},
      {json::object(), "Game over (TAB blendet Punkte ein): "},
      {{{"names", {"Anna", "Ben"}}}, "Game over (TAB blendet Punkte ein): "},
      {{{"names", {"Anna", "Ben", "Cid"}}, {"scores", {1, 2}}},
       "Game over (TAB blendet Punkte ein): Anna 1 | Ben 2"},
      {{{"names", {nullptr, 5}}, {"scores", {"x", 2.5}}},
       "Game over (TAB blendet Punkte ein): P1 x | 5 2.5"},
      {"not an object", "Game over (TAB blendet Punkte ein): "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(game_over_banner_text(field(c.msg, "names"), field(c.msg, "scores")), c.text)
        << c.msg;
  }
}

TEST(Banner, StandsAtTheLowerLeftOfTheFrame) {
  // The banner's y is always the window height minus 60, and x stays at 40.
  for (auto [w, h, y] :
       {std::array{800, 600, 540}, std::array{1024, 768, 708}, std::array{1280, 720, 660}}) {
    WindowSizeGuard size(w, h);
    SurfacePtr s = make_surface(w, h);
    TextRecorder rec;
    draw_game_over_banner(s.get(), font(), json::array({"A"}), json::array({3}));
    ASSERT_EQ(rec.draws.size(), 1u);
    EXPECT_EQ(rec.draws[0].x, 40);
    EXPECT_EQ(rec.draws[0].y, y);
    EXPECT_EQ(rec.draws[0].color, YELLOW);
    // The text is drawn straight onto the surface passed in.
    EXPECT_EQ(rec.draws[0].target, s.get());
  }
}


}  // namespace
}  // namespace taluvo
