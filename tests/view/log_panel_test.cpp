/*
 * Checks two steps of the log panel: wrap_lines, which breaks one entry into lines no wider than a
 * pixel limit as measured with the log font, and draw_log_panel, whose drawn texts and positions
 * are captured by a TextRecorder. The panel helper turns each recorded draw into text and
 * coordinates, so the layout tests compare against fixed numbers for a 1024-wide surface.
 */
#include "view/log_panel.h"

#include <gtest/gtest.h>

#include "support.h"
#include "view/text.h"

namespace taluvo {
namespace {

using namespace testing_support;
using Lines = std::vector<std::string>;

// Each case pairs an input with the lines expected at a 240-pixel limit; spaces, tabs, line breaks
// and the UTF-8 no-break and em spaces only separate words, so text made of nothing but these
// yields no lines.
TEST(WrapLines, SplitsAtWhiteSpaceRunsAndJoinsWithOneBlank) {
  struct Case {
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {" \t\n  ", {}},
      {"\xC2\xA0\xE2\x80\x83", {}},  // no-break space, em space
      {"a  b", {"a b"}},
      {"a\tb", {"a b"}},
      {"  a b  ", {"a b"}},
      {"a\nb\r\nc", {"a b c"}},
      {"a\xC2\xA0"
       "b",
       {"a b"}},
      {"x\xFF"
       "y z",
       {"x\xFF"
        "y z"}},  // an invalid byte is part of its word
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_lines(c.text, log_font(), 240), c.lines) << c.text;
}

// The limit is inclusive: at exactly the measured width the three words stay on one line, while
// one pixel less pushes the last word down.
TEST(WrapLines, ACandidateExactlyAsWideAsTheLimitFits) {
  const int w = static_cast<int>(text_width(log_font(), "Anna legt 42"));
  ASSERT_GT(w, 0);
  EXPECT_EQ(wrap_lines("Anna legt 42", log_font(), w), (Lines{"Anna legt 42"}));
  EXPECT_EQ(wrap_lines("Anna legt 42", log_font(), w - 1), (Lines{"Anna legt", "42"}));
}

// An overlong word is never split; it takes a line of its own, and the words around it are still
// grouped as usual.
TEST(WrapLines, AWordWiderThanTheLimitStandsAloneUnbroken) {
  const std::string word(40, 'W');
  ASSERT_GT(text_width(log_font(), word), 240);
  EXPECT_EQ(wrap_lines("a b " + word + " c d", log_font(), 240), (Lines{"a b", word, "c d"}));
  EXPECT_EQ(wrap_lines(word, log_font(), 240), (Lines{word}));
}

TEST(WrapLines, MeasuresTheWholeCandidateGreedily) {
  // Greedy: each line takes as many words as fit, measured as a whole.
  const std::string text = "Bert legt 17 (nimmt kleinste Reihe, Punkte +5)";
  const Lines lines = wrap_lines(text, log_font(), 240);
  ASSERT_GE(lines.size(), 2u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(text_width(log_font(), lines[i]), 240) << lines[i];
    if (i + 1 < lines.size()) {
      const std::string next_word = lines[i + 1].substr(0, lines[i + 1].find(' '));
      // Adding the next line's first word must overflow the limit, otherwise that word should have
      // stayed on this line.
      EXPECT_GT(text_width(log_font(), lines[i] + " " + next_word), 240) << lines[i];
    }
  }
}

struct Line {
  std::string text;
  std::int64_t x, y;
};

// The recorder lives only for this call, so only this panel's draws are collected; the first must
// be the yellow heading and every other one white, all in the log font.
std::vector<Line> panel(const std::vector<std::string>& log, int width = 1024) {
  SurfacePtr s = make_surface(width, 768);
  TextRecorder rec;
  // With 95 as the last argument the heading lands at y 145, and entries start 20 below it, 16
  // pixels apart.
  draw_log_panel(s.get(), log_font(), log, 95);
  std::vector<Line> out;
  for (const auto& d : rec.draws) {
    EXPECT_EQ(d.font, log_font());
    EXPECT_EQ(d.color, out.empty() ? YELLOW : WHITE) << d.text;
    out.push_back({d.text, d.x, d.y});
  }
  return out;
}

TEST(LogPanel, EmptyLogShowsOnlyTheHeading) {
  const auto lines = panel({});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Log:");
  // For a 1024-wide surface the panel's left edge is 764, which is 260 pixels in from the right.
  EXPECT_EQ(lines[0].x, 764);
  EXPECT_EQ(lines[0].y, 145);
}

TEST(LogPanel, ShowsTheNewestEightNewestFirst) {
  std::vector<std::string> log;
  for (int i = 1; i <= 20; ++i) log.push_back("Eintrag " + std::to_string(i));
  const auto lines = panel(log);
  // Twenty entries give the heading plus eight lines: entries 20 down to 13, at y 165 + 16 * k.
  ASSERT_EQ(lines.size(), 9u);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(lines[k + 1].text, "Eintrag " + std::to_string(20 - k));
    EXPECT_EQ(lines[k + 1].y, 165 + 16 * k);
    EXPECT_EQ(lines[k + 1].x, 764);
  }
}

TEST(LogPanel, WrappedEntriesFollowEachOtherWithoutGaps) {
  // Entries wrapping to 3, 1 and 2 lines, oldest first: drawn newest first.
  const std::string two = "Anna legt 17 (nimmt Reihe, Punkte +3)";
  const std::string one = "Ben legt 4";
  const std::string three = "Carla legt 99 (nimmt kleinste Reihe, Punkte +12) und noch mehr Worte";
  ASSERT_EQ(wrap_lines(two, log_font(), 240).size(), 2u);
  ASSERT_EQ(wrap_lines(three, log_font(), 240).size(), 3u);
  const auto lines = panel({"alt", three, one, two});
  std::vector<std::int64_t> ys;
  for (std::size_t i = 1; i < lines.size(); ++i) ys.push_back(lines[i].y);
  // Newest first: the two lines of `two` at 165 and 181, `one` at 197, the three lines of `three`
  // from 213 to 245, and "alt" last at 261.
  EXPECT_EQ(ys, (std::vector<std::int64_t>{165, 181, 197, 213, 229, 245, 261}));
  EXPECT_EQ(lines[3].text, one);
  EXPECT_EQ(lines.back().text, "alt");
}

TEST(LogPanel, BlankEntriesTakeNoRoomAndRunsOfBlanksCollapse) {
  const auto lines = panel({"a\t\tb", "   ", "c"});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].text, "c");
  EXPECT_EQ(lines[2].text, "a b");
  // The blank-only entry adds no line, so "a b" sits directly under "c" at 181.
  EXPECT_EQ(lines[2].y, 181);
}

TEST(LogPanel, FollowsTheWindowWidth) {
  // With window and surface both 800 or 1280 wide, x stays 260 from the right edge: 540 and 1020.
  for (auto [width, x] : {std::pair{800, 540}, std::pair{1280, 1020}}) {
    WindowSizeGuard size(width, 600);
    const auto lines = panel({"Ben legt 4"}, width);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].x, x);
    EXPECT_EQ(lines[1].x, x);
  }
}

}  // namespace
}  // namespace taluvo
