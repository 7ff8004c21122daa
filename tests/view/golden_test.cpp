#include <gtest/gtest.h>

#include "support.h"
#include "support/golden.h"
#include "view/view.h"

namespace taluvo {
namespace {

using namespace testing_support;
using json = nlohmann::json;
using testing::matches_golden;

const std::string kGoldenDir = std::string(TALUVO_TEST_DATA_DIR) + "/golden/";

// The shapes of a small frame without text: rows, hand, buttons and then the overlay with
// its table. Without a font the picture depends on nothing installed, so it is compared
// exactly.
TEST(Golden, ShapesOfASmallFrameWithAndWithoutTheOverlay) {
  WindowSizeGuard size(400, 300);
  SurfacePtr s = make_surface(WIDTH, HEIGHT, SDL_PIXELFORMAT_RGB888);
  draw_rows(s.get(), json{{3, 17, 22}, {55, 60}}, nullptr);
  draw_hand(s.get(), {5, 11, 24}, nullptr);
  draw_ready_button(s.get(), nullptr, true);
  draw_update_button(s.get(), nullptr, false);
  EXPECT_TRUE(matches_golden(s.get(), kGoldenDir + "small_table.bmp"));
  draw_score_overlay(s.get(), json{"A", "B"}, json{1, 2}, nullptr, 1, json{{1, 2}, {5, 6}});
  EXPECT_TRUE(matches_golden(s.get(), kGoldenDir + "small_table_overlay.bmp"));
}

}  // namespace
}  // namespace taluvo
