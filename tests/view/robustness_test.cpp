// Snapshots with values of unexpected types and sizes: every frame is still drawn whole,
// nothing is read outside a list, and what can be shown is shown.
#include <gtest/gtest.h>

#include "client/snapshot.h"
#include "common/fields.h"
#include "support.h"
#include "view/view.h"

namespace taluvo {
namespace {

using namespace testing_support;
using json = nlohmann::json;

// All layers of a frame, in the frame loop's order, from one snapshot and message.
void compose(SDL_Surface* screen, const json& st, const json* msg,
             const std::vector<std::string>& log) {
  TTF_Font* f = font();
  SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, BG.r, BG.g, BG.b));
  // Both table_inputs and score_inputs take the raw snapshot, so whatever odd values it holds
  // reach every drawing function below.
  const TableInputs table = table_inputs(st);
  draw_identity(screen, table.you_idx, table.names, f);
  draw_scores_hint(screen, f);
  draw_ready_status(screen, f, table.names, table.ready);
  draw_waiting(screen, table.names, table.waiting_for, table.waiting_names, f);
  draw_rows(screen, table.rows, f);
  draw_hand(screen, sorted_hand(st), f);
  draw_ready_button(screen, f, false);
  const UpdateFlags flags{true, true, false, false};
  const SDL_Rect update = draw_update_button(screen, f, needs_update(flags));
  draw_update_status(screen, f, update, flags);
  draw_version(screen, f, update, "0.0.14");
  // The log panel's position comes from the update button's rectangle through status_y, so it
  // moves with that button.
  draw_log_panel(screen, log_font(), log, status_y(update));
  const ScoreInputs in = score_inputs(msg, st);
  // Only a game-over message gets the banner; the overlay is drawn in every frame, from the inputs
  // score_inputs built out of the message and the snapshot.
  if (msg) draw_game_over_banner(screen, f, *in.names, *in.scores);
  draw_score_overlay(screen, *in.names, *in.scores, f, in.you_idx, *in.history);
}

// Reports whether any pixel in the box differs from `from`, stopping at the first one; an empty
// box gives false.
bool changed(SDL_Surface* s, SDL_Rect box, SDL_Color from) {
  for (int y = box.y; y < box.y + box.h; ++y) {
    for (int x = box.x; x < box.x + box.w; ++x) {
      if (!(pixel(s, x, y) == from)) return true;
    }
  }
  return false;
}

// The cases put a wrong type in each field, mix good and bad items inside lists, use the int64
// extremes as indices and cards, and finally pass an array and null in place of the whole
// snapshot.
TEST(Robustness, OddTypesInEveryField) {
  const json cases[] = {
      json{{"rows", "x"},
           {"names", 5},
           {"ready", "yes"},
           {"waiting_for", {}},
           {"scores", {{"a", 1}}},
           {"round_history", "none"},
           {"you_index", "0"}},
      json{{"rows", {{"abc", 1.5, nullptr, {1, 2}, json::object()}, 7, {55}}},
           {"names", {1, nullptr, {"n"}, true}},
           {"ready", {1, 0, "x", nullptr}},
           {"waiting_for", {-5, INT64_MAX, INT64_MIN, "p", 1.0}},
           {"waiting_names", json::array()},
           {"scores", {"x", nullptr, 1e300}},
           {"round_history", {"row", {1, "two", nullptr}, json::object(), {json::array()}}},
           {"you_index", -3}},
      json{{"rows", json::array()},
           {"hand", {INT64_MIN, INT64_MAX, "9"}},
           {"names", {""}},
           {"you_index", INT64_MAX}},
      json::array(),
      json(nullptr),
  };
  for (const json& st : cases) {
    SurfacePtr s = make_surface(1024, 768);
    TextRecorder rec;
    // The log holds an empty entry beside "a", so a blank entry is part of every odd frame too.
    compose(s.get(), st, nullptr, {"", "a"});
    // More than five recorded texts shows the frame went on through its later layers instead of
    // stopping at the first bad value.
    EXPECT_GT(rec.draws.size(), 5u) << st;
  }
}

TEST(Robustness, NonIntegerCardsAreFacesWithTheirText) {
  SurfacePtr s = make_surface(1024, 768);
  TextRecorder rec;
  // A row holding a string and a double: each is drawn as a card with its value as text, after the
  // row's label.
  draw_rows(s.get(), json::array({json::array({"abc", 12.5})}), font());
  EXPECT_EQ(rec.texts(), (std::vector<std::string>{"Reihe 1:", "abc", "12.5"}));
  // Outlines at x 150 and at 150 + 72 show two cards side by side, one for each value.
  EXPECT_EQ(pixel(s.get(), 150, ROW_Y[0] - 16 + 27), OUTLINE);
  EXPECT_EQ(pixel(s.get(), 150 + 72, ROW_Y[0] - 16 + 27), OUTLINE);
  EXPECT_EQ(pixel(s.get(), 150 + 12, ROW_Y[0] - 16 + 32), ROW_CARD_FILL);  // no mark
}

TEST(Robustness, TenThousandNamesAndLongLists) {
  json names = json::array();
  json ready = json::array();
  json ids = json::array();
  json scores = json::array();
  // Ten thousand players with every list as long as the names, twelve rounds of history and five
  // rows of 5000 cards each; the message repeats the lists, so banner and overlay both draw from
  // them.
  for (int i = 0; i < 10000; ++i) {
    names.push_back("Name" + std::to_string(i));
    ready.push_back(i % 2 == 0);
    ids.push_back(i);
    scores.push_back(i);
  }
  json history = json::array();
  for (int r = 0; r < 12; ++r) history.push_back(scores);
  json row = json::array();
  for (int c = 0; c < 5000; ++c) row.push_back(c);
  const json st{{"names", names},   {"ready", ready},           {"waiting_for", ids},
                {"scores", scores}, {"round_history", history}, {"rows", {row, row, row, row, row}},
                {"you_index", 9999}};
  const json msg{{"names", names}, {"scores", scores}, {"round_history", history}};
  SurfacePtr s = make_surface(1024, 768);
  compose(s.get(), st, &msg, {});
  // The table is 1.1 million pixels wide: it covers the window's width, grid and all.
  const SDL_Color table = sdl_blend({20, 20, 20, 220}, BG);
  // At y 144 the grid colour reaches both the first and the last column, and at 142 the table's
  // blended background shows at the right edge: the oversized table is clipped to the window, not
  // left undrawn.
  EXPECT_EQ(pixel(s.get(), 0, 144), (SDL_Color{60, 60, 60, 255}));
  EXPECT_EQ(pixel(s.get(), 1023, 144), (SDL_Color{60, 60, 60, 255}));
  EXPECT_EQ(pixel(s.get(), 1023, 142), table);
  // The widest text measured stays under 4000 pixels although the lists hold thousands of entries.
  EXPECT_LT(text_cache_stats().widest, 4000);
}

TEST(Robustness, AMegabyteNameIsCutNotDropped) {
  // A name of 1 MiB appears as a player, among the waiting, in the game-over message and inside a
  // log entry.
  const std::string huge(1 << 20, 'M');
  const json st{{"names", {huge, "B"}},
                {"ready", {true}},
                {"waiting_names", {huge}},
                {"scores", {1, 2}},
                {"you_index", 0}};
  const json msg{{"names", {huge}}, {"scores", {5}}};
  SurfacePtr s = make_surface(1024, 768);
  compose(s.get(), st, &msg, {"x " + huge + " y"});
  // A frame without the overlay shows each line reaching the right edge.
  SurfacePtr plain = make_surface(1024, 768);
  // Only these four layers are drawn here, so that no overlay can cover the right ends of their
  // lines.
  draw_identity(plain.get(), 0, st["names"], font());
  draw_waiting(plain.get(), st["names"], json::array(), st["waiting_names"], font());
  draw_ready_status(plain.get(), font(), st["names"], st["ready"]);
  draw_game_over_banner(plain.get(), font(), msg["names"], msg["scores"]);
  // At each of these four heights the box from x 1000 to the right edge must hold something other
  // than background: the long line is shortened to fit, not skipped.
  for (int y : {10, 54, 76, 708}) {
    EXPECT_TRUE(changed(plain.get(), SDL_Rect{1000, y, 24, 20}, BG)) << y;
  }
  // The megabyte text is not kept at its full width either.
  EXPECT_LT(text_cache_stats().widest, 4000);
}

// Without a surface the functions draw nothing but still return their geometry: two hand
// rectangles and the ready button's usual rectangle.
TEST(Robustness, NothingHappensWithoutASurface) {
  draw_rows(nullptr, json{{1, 2}}, font());
  EXPECT_EQ(draw_hand(nullptr, {1, 2}, font()).size(), 2u);
  draw_identity(nullptr, 0, json::array(), font());
  draw_score_overlay(nullptr, json::array(), json::array(), font(), 0, json::array());
  draw_log_panel(nullptr, log_font(), {"a"}, 95);
  EXPECT_EQ(draw_ready_button(nullptr, font(), true), ready_rect());
}

TEST(Robustness, HandGeometryOfAVeryLongHandStaysOrdered) {
  // For 300000 equal cards the layout keeps one rectangle per card and continues the 72-pixel
  // stride far beyond the window, card 1000 at 150 + 72000 = 72150.
  std::vector<std::int64_t> hand(300000, 7);
  const auto cards = hand_layout(hand);
  ASSERT_EQ(cards.size(), hand.size());
  EXPECT_EQ(cards[1000].rect.x, 150 + 72 * 1000);
  // Checking every 997th neighbouring pair keeps the loop short while still spanning the whole
  // hand.
  for (std::size_t i = 1; i < cards.size(); i += 997) {
    EXPECT_LE(cards[i - 1].rect.x, cards[i].rect.x) << i;
  }
}

}  // namespace
}  // namespace taluvo
