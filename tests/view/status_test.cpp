/*
 * Tests the status texts, the two buttons and the update line. Each draw function runs with a
 * TextRecorder alive, and the tests check the recorded text, position and colour, probing pixels
 * for the buttons. Most functions must draw exactly one text, which only_draw checks. The update
 * test chains draw_update_button, draw_update_status and draw_version on one surface and checks
 * the order of their draws.
 */
#include "view/status.h"

#include <gtest/gtest.h>

#include "support.h"
#include "view/text.h"

namespace taluvo {
namespace {

using namespace testing_support;
using json = nlohmann::json;

// The one text a status function drew, with where and how.
TextDraw only_draw(const TextRecorder& rec) {
  // Records a failure unless exactly one text was drawn. An empty recorder yields a default
  // TextDraw so the later checks fail instead of reading past the end.
  EXPECT_EQ(rec.draws.size(), 1u);
  return rec.draws.empty() ? TextDraw{} : rec.draws[0];
}

// The name is names[you] when that index exists, and otherwise P plus you + 1. Non-string entries
// show as their text (42), and null shows as empty. A non-list counts as empty. INT64_MAX prints
// as 9223372036854775808, so the +1 does not wrap.
TEST(Identity, NameFallsBackOnlyWhenTheListIsTooShort) {
  struct Case {
    json names;
    std::int64_t you;
    std::string line;
  } cases[] = {
      {json::array(), 0, "Du bist: P1 (P1)"},
      {{"Alpha", "Beta"}, 1, "Du bist: Beta (P2)"},
      {{"Alpha"}, 2, "Du bist: P3 (P3)"},
      {{"Alpha", ""}, 1, "Du bist:  (P2)"},
      // Other types and seats: shown as they arrived, a negative seat has no name.
      {{42, nullptr}, 0, "Du bist: 42 (P1)"},
      {{42, nullptr}, 1, "Du bist:  (P2)"},
      {{"Alpha"}, -1, "Du bist: P0 (P0)"},
      {{"Alpha"}, INT64_MAX, "Du bist: P9223372036854775808 (P9223372036854775808)"},
      {{"Alpha"}, INT64_MIN, "Du bist: P-9223372036854775807 (P-9223372036854775807)"},
      {"not a list", 0, "Du bist: P1 (P1)"},
  };
  for (const auto& c : cases) {
    SurfacePtr s = make_surface(1024, 768);
    TextRecorder rec;
    draw_identity(s.get(), c.you, c.names, font());
    const TextDraw d = only_draw(rec);
    EXPECT_EQ(d.text, c.line) << c.names << " " << c.you;
    EXPECT_EQ(d.x, 40);
    EXPECT_EQ(d.y, 10);
    EXPECT_EQ(d.color, IDENTITY_COLOR);
  }
}

TEST(HintLine, FixedTextAndPlace) {
  SurfacePtr s = make_surface(1024, 768);
  TextRecorder rec;
  draw_scores_hint(s.get(), font());
  const TextDraw d = only_draw(rec);
  EXPECT_EQ(d.text, "TAB: Punktestand ein-/ausblenden");
  EXPECT_EQ(d.x, 40);
  EXPECT_EQ(d.y, 32);
  EXPECT_EQ(d.color, YELLOW);
}

// A non-empty wnames list wins over ids. Otherwise each id is looked up in names, so 3 becomes P4
// and −1 becomes P0, and non-integer ids show as their text. With both lists empty, or not lists,
// the all-chosen text appears.
TEST(Waiting, FirstApplicableRuleGivesTheText) {
  struct Case {
    json names, ids, wnames;
    std::string line;
  } cases[] = {
      {json::array(), json::array(), json::array(), "Alle haben gewaehlt - Auswertung..."},
      {{"Alpha", "Beta"}, {0, 3}, json::array(), "Wartet auf: Alpha, P4"},
      {{"Alpha", "Beta"}, {1}, {"Zed", "Ann"}, "Wartet auf: Zed, Ann"},
      {{"Alpha", ""}, {1, 0}, json::array(), "Wartet auf: , Alpha"},
      {{"Alpha"}, {-1, "x", 2.5}, json::array(), "Wartet auf: P0, x, 2.5"},
      {{"Alpha"}, json::array(), {7, nullptr}, "Wartet auf: 7, "},
      {json::array(), "nope", 5, "Alle haben gewaehlt - Auswertung..."},
  };
  for (const auto& c : cases) {
    SurfacePtr s = make_surface(1024, 768);
    TextRecorder rec;
    draw_waiting(s.get(), c.names, c.ids, c.wnames, font());
    const TextDraw d = only_draw(rec);
    EXPECT_EQ(d.text, c.line) << c.names << c.ids << c.wnames;
    EXPECT_EQ(d.x, 40);
    EXPECT_EQ(d.y, 54);
    EXPECT_EQ(d.color, YELLOW);
  }
}

// One entry per name. The ready flag counts as set for true, 1 or "yes", and as unset for false,
// 0, null or a missing entry. No names, or names that are not a list, draw nothing.
TEST(ReadyStatus, OneEntryPerNameAndNothingWithoutNames) {
  struct Case {
    json names, ready;
    std::string line;  // empty: nothing drawn
  } cases[] = {
      {{"Alpha", "Beta"}, {true, false}, "Bereit-Status: Alpha: [x] | Beta: [ ]"},
      {{"Alpha", "Beta"}, json::array(), "Bereit-Status: Alpha: [ ] | Beta: [ ]"},
      {{"Alpha"}, {true, true, true}, "Bereit-Status: Alpha: [x]"},
      {{"", "Beta"}, {true, 0}, "Bereit-Status: : [x] | Beta: [ ]"},
      {{"A", "B", "C"}, {1, "yes", nullptr}, "Bereit-Status: A: [x] | B: [x] | C: [ ]"},
      {json::array(), {true}, ""},
      {"Alpha", {true}, ""},
  };
  for (const auto& c : cases) {
    SurfacePtr s = make_surface(1024, 768);
    TextRecorder rec;
    draw_ready_status(s.get(), font(), c.names, c.ready);
    if (c.line.empty()) {
      EXPECT_TRUE(rec.draws.empty()) << c.names;
      continue;
    }
    const TextDraw d = only_draw(rec);
    EXPECT_EQ(d.text, c.line) << c.names << c.ready;
    EXPECT_EQ(d.x, 40);
    EXPECT_EQ(d.y, 76);
  }
}

// The flag handed to the draw function, with the label and fill it must produce.
struct ButtonCase {
  bool flag;
  std::string label;
  SDL_Color fill;
};

// Probes a 110×32 button: fill inside, a 2-pixel outline on the left, outline on the right and
// bottom edges, the top-left corner left at BG by the rounding, and BG one past the right edge.
void expect_button(SDL_Surface* s, SDL_Rect r, SDL_Color fill, const std::string& what) {
  EXPECT_EQ(pixel(s, r.x + 4, r.y + 28), fill) << what;
  EXPECT_EQ(pixel(s, r.x + 2, r.y + 16), fill) << what;
  EXPECT_EQ(pixel(s, r.x, r.y + 16), OUTLINE) << what;
  EXPECT_EQ(pixel(s, r.x + 1, r.y + 16), OUTLINE) << what;
  EXPECT_EQ(pixel(s, r.x + r.w - 1, r.y + 16), OUTLINE) << what;
  EXPECT_EQ(pixel(s, r.x + 50, r.y + r.h - 1), OUTLINE) << what;
  EXPECT_EQ(pixel(s, r.x, r.y), BG) << what;  // rounded corner
  EXPECT_EQ(pixel(s, r.x + r.w, r.y + 16), BG) << what;
}

class Buttons : public ::testing::TestWithParam<int> {};

TEST_P(Buttons, FillsLabelsAndRectanglesFollowTheFlagAndTheWidth) {
  const int width = GetParam();
  WindowSizeGuard size(width, width == 800 ? 600 : 768);
  // Both buttons sit 140 from the right edge. They are 110×32 at y 15 and y 55.
  EXPECT_EQ(ready_rect(), (SDL_Rect{width - 140, 15, 110, 32}));
  EXPECT_EQ(update_rect(), (SDL_Rect{width - 140, 55, 110, 32}));
  for (const ButtonCase& c :
       {ButtonCase{false, "Bereit", READY_FILL}, ButtonCase{true, "Bereit OK", READY_OK_FILL}}) {
    SurfacePtr s = make_surface(width, 200);
    TextRecorder rec;
    const SDL_Rect r = draw_ready_button(s.get(), font(), c.flag);
    EXPECT_EQ(r, ready_rect());
    expect_button(s.get(), r, c.fill, c.label);
    const TextDraw d = only_draw(rec);
    EXPECT_EQ(d.text, c.label);
    EXPECT_EQ(d.x, r.x + 10);
    EXPECT_EQ(d.y, r.y + 6);
    EXPECT_EQ(d.color, WHITE);
  }
  for (const ButtonCase& c : {ButtonCase{true, "Update", UPDATE_FILL},
                              ButtonCase{false, "Aktuell", UPDATE_CURRENT_FILL}}) {
    SurfacePtr s = make_surface(width, 200);
    TextRecorder rec;
    const SDL_Rect r = draw_update_button(s.get(), font(), c.flag);
    EXPECT_EQ(r, update_rect());
    expect_button(s.get(), r, c.fill, c.label);
    const TextDraw d = only_draw(rec);
    EXPECT_EQ(d.text, c.label);
    EXPECT_EQ(d.x, r.x + 12);
    EXPECT_EQ(d.y, r.y + 6);
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, Buttons, ::testing::Values(800, 1024, 1280));

TEST(UpdateStatus, EachPhaseShowsItsButtonAndLine) {
  struct Case {
    const char* phase;
    // Field order as listed: available, checked, failed, in progress.
    UpdateFlags flags;  // available, checked, failed, in progress
    std::string button;
    std::string line;  // empty: none
    // The line starts this many pixels left of the window's right edge.
    int from_right;
  } cases[] = {
      {"check running", {false, false, false, false}, "Aktuell", "", 0},
      {"no update", {false, true, false, false}, "Aktuell", "Keine neuere Version", 250},
      {"update offered", {true, true, false, false}, "Update", "Neue Version verfuegbar", 280},
      {"check failed",
       {false, true, true, false},
       "Aktuell",
       "Update fehlgeschlagen oder nicht erreichbar",
       340},
      {"installing", {true, true, false, true}, "Aktuell", "Lade Update...", 260},
      {"install failed",
       {true, true, true, false},
       "Update",
       "Update fehlgeschlagen oder nicht erreichbar",
       340},
      {"retry running", {true, true, true, true}, "Aktuell", "Lade Update...", 260},
      {"offer before check", {true, false, false, false}, "Update", "", 0},
  };
  for (int width : {800, 1024, 1280}) {
    WindowSizeGuard size(width, 600);
    for (const auto& c : cases) {
      SurfacePtr s = make_surface(width, 300);
      TextRecorder rec;
      const SDL_Rect button = draw_update_button(s.get(), font(), needs_update(c.flags));
      draw_update_status(s.get(), font(), button, c.flags);
      // The version is always drawn last, at width − 180 and y 115, so d.back() finds it.
      draw_version(s.get(), font(), button, "0.0.14");
      std::vector<TextDraw> d = rec.draws;
      ASSERT_EQ(d.size(), c.line.empty() ? 2u : 3u) << c.phase;
      EXPECT_EQ(d[0].text, c.button) << c.phase;
      if (!c.line.empty()) {
        EXPECT_EQ(d[1].text, c.line) << c.phase;
        EXPECT_EQ(d[1].x, width - c.from_right) << c.phase;
        EXPECT_EQ(d[1].y, 95) << c.phase;
        EXPECT_EQ(d[1].color, YELLOW) << c.phase;
      }
      EXPECT_EQ(d.back().text, "Version: 0.0.14");
      EXPECT_EQ(d.back().x, width - 180);
      EXPECT_EQ(d.back().y, 115);
    }
  }
}

// The failure text starts at 1024 − 340 = 684. Ink in the last ten columns across the text's rows
// shows that it runs up to the edge.
TEST(UpdateStatus, LongFailureTextIsCutAtTheWindowEdge) {
  SurfacePtr s = make_surface(1024, 200);
  const UpdateFlags failed{false, true, true, false};
  draw_update_status(s.get(), font(), update_rect(), failed);
  // Wider than the 340 pixels left to it, so glyphs reach the last columns.
  bool ink_at_edge = false;
  for (int x = 1014; x < 1024; ++x) {
    for (int y = 95; y < 95 + 22; ++y) ink_at_edge |= !(pixel(s.get(), x, y) == BG);
  }
  EXPECT_TRUE(ink_at_edge);
}

}  // namespace
}  // namespace taluvo
