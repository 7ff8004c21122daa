// Whole frames composed off-screen and compared with checked-in pictures. To refresh them run
// client_ui_tests with TALUVO_UPDATE_GOLDENS=1 and look at tests/client/golden/*.png.
#include <gtest/gtest.h>

#include "client/window.h"
#include "support/golden.h"
#include "ui_fixture.h"

namespace taluvo {
namespace {

using namespace taluvo::testing;

// Registered at static initialization, as in the frame tests.
const ::testing::Environment* const ui_env = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

// TALUVO_TEST_DATA_DIR comes from the build; the pictures live in its golden subdirectory.
const std::string kGoldenDir = std::string(TALUVO_TEST_DATA_DIR) + "/golden/";

// A four-seat game in progress. Its event log mixes numeric ids with an id given as text, and the
// ready and update-offer flags are set so those parts of the frame are drawn as well.
void mid_game(UiFixture& f) {
  f.state(R"({"type": "state", "round": 4, "you_index": 1, "names": ["Anna", "Ben", "Cleo", "Dan"],
    "seat_ids": [11, 12, 13, 14], "ready": [true, true, false, true],
    "hand": [98, 3, 17, 55, 22, 41, 67, 80, 101, 10],
    "rows": [[5, 12, 19, 23, 30], [33, 35], [60, 61, 62], [90]],
    "waiting_for": [0, 2], "waiting_names": [], "scores": [3, 0, 12, 7],
    "round_history": [[1, 0, 5, 2], [2, 0, 7, 5], [0, 0, 0, 0]], "game_active": true})");
  on_events(f.st, nlohmann::json::parse(R"({"events": [
    {"type": "place_card", "player_id": 11, "card": 21},
    {"type": "take_row", "player_id": "13", "card": 2, "taken_bullheads": 5},
    {"type": "sixth_card", "player_id": 14, "card": 65, "taken_bullheads": 11},
    {"type": "place_card", "player_id": 12, "card": 70},
    {"type": "place_card", "player_id": 11, "card": 44},
    {"type": "take_row", "player_id": 12, "card": 1, "taken_bullheads": 3},
    {"type": "place_card", "player_id": 13, "card": 99},
    {"type": "sixth_card", "player_id": 11, "card": 100, "taken_bullheads": 8},
    {"type": "place_card", "player_id": 14, "card": 50}]})"));
  f.st.is_ready = true;
  f.st.update.checked = true;
  f.st.update.available = true;
}

// Twelve rounds of history, more than ten, with one entry of 27 so a column holds a two-digit
// value.
nlohmann::json ten_plus_rounds() {
  nlohmann::json h = nlohmann::json::array();
  for (int r = 0; r < 12; ++r) h.push_back({r % 3, (r * 7) % 11, r == 5 ? 27 : 1, 0});
  return h;
}

TEST(GoldenFrames, KeyScreens) {
  struct Case {
    const char* name;
    int width, height;
    void (*setup)(UiFixture&);
  } cases[] = {
      {"before_first_state_1024x768", 1024, 768, [](UiFixture&) {}},
      {"mid_game_1024x768", 1024, 768, mid_game},
      {"mid_game_800x600", 800, 600, mid_game},
      {"overlay_ten_rounds_1024x768", 1024, 768,
       [](UiFixture& f) {
         mid_game(f);
         auto s = *f.st.state;
         s["round_history"] = ten_plus_rounds();
         f.state(s.dump());
         f.st.show_scores = true;
       }},
      {"game_over_1024x768", 1024, 768,
       [](UiFixture& f) {
         mid_game(f);
         on_game_over(f.st,
                      nlohmann::json::parse(R"({"type": "game_over", "scores": [31, 12, 40, 9],
             "names": ["Anna", "", "Cleo", "Dan"], "round_history": [[1, 0, 5, 2], [30, 12, 35, 7]]})"),
                      0);
       }},
      {"menu_open_1280x720", 1280, 720,
       [](UiFixture& f) {
         mid_game(f);
         f.st.show_menu = true;
       }},
  };
  for (const auto& c : cases) {
    UiFixture f;
    WindowSizeGuard size(c.width, c.height);
    c.setup(f);
    // Every case is composed at time 100, so timed displays look the same in both passes.
    f.frame({}, 100);
    EXPECT_TRUE(matches_golden(f.screen.get(), kGoldenDir + c.name + ".png")) << c.name;
  }
  // The same pictures drawn where they changed, over the frame before the first state as the
  // window showed it, the way the frame loop draws them.
  for (const auto& c : cases) {
    // The second pass draws only changes: first the frame before any state onto a fresh screen,
    // then the changes after setup. It must equal the full picture, so every changed region has to
    // be repainted.
    UiFixture f;
    WindowSizeGuard size(c.width, c.height);
    f.screen = make_screen();
    begin_frame(f.ctx);
    compose_changes(f.screen.get(), f.ctx, 100);
    c.setup(f);
    begin_frame(f.ctx);
    compose_changes(f.screen.get(), f.ctx, 100);
    EXPECT_TRUE(matches_golden(f.screen.get(), kGoldenDir + c.name + ".png"))
        << c.name << " by changes";
  }
}

// The page's notice while its server refuses the connection, naming the page's own address;
// the browser stage (tests/web) serves the page as http://taluvo.test:47313/ and compares.
TEST(GoldenFrames, UnreachableNoticeOfThePage) {
  UiFixture f;
  // Draws the notice alone onto the fixture's screen, using the fixture's font.
  draw_notice(f.screen.get(), f.fonts.font.get(), unreachable_notice("taluvo.test:47313"));
  EXPECT_TRUE(matches_golden(f.screen.get(), kGoldenDir + "unreachable_taluvo_test_1024x768.png"));
}

}  // namespace
}  // namespace taluvo
