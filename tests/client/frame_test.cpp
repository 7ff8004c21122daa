/*
 * Tests the client's frame loop through UiFixture: a case applies JSON states, runs a frame over
 * synthetic clicks and keys, and reads what the fixture's recorder captured (cards played, ready
 * flags sent, resets, resolutions, installs started, renames, token clears). The cases cover one
 * card per round, hit testing on card and button edges, a state that arrives between the top of a
 * frame and its key, and the order in which update flags are published across threads. They also
 * cover key toggles, game-over display timing, and the menu's fixed geometry and click routing.
 * Cases inside loops each build their own fixture, so recorded calls never carry from one case to
 * the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/menu.h"
#include "ui_fixture.h"

namespace taluvo {
namespace {

using namespace taluvo::testing;

// AddGlobalTestEnvironment takes ownership of the environment. Binding its result to a
// namespace-scope constant registers it during static initialization, before any test runs.
const ::testing::Environment* const ui_env = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

// The hand is listed unsorted on purpose: after sorting, the leftmost card is 3, not the first
// listed 55.
const char* kActive =
    R"({"type":"state","round":1,"game_active":true,"hand":[55,3,17],"names":["A","B"],"ready":[true,false]})";

// Every case clicks the leftmost card twice in one frame, so each expected list holds at most one
// card: the second click must be refused.
TEST(FrameLoop, CardPlayRules) {
  struct Case {
    const char* name;
    const char* state;
    bool played_before;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {"initial snapshot: game not active", nullptr, false, {}},
      {"active: leftmost card is the lowest", kActive, false, {3}},
      {"already played this round", kActive, true, {}},
      {"game_active false", R"({"round":1,"game_active":false,"hand":[3]})", false, {}},
      {"game_active absent", R"({"round":1,"hand":[3]})", false, {}},
      {"non-integer cards are not in the hand",
       R"({"round":1,"game_active":true,"hand":["1",4.5,true,9]})",
       false,
       {9}},
  };
  for (const auto& c : cases) {
    UiFixture f;
    // With no state, the fixture's initial snapshot stays in place, and that snapshot does not let
    // a card be played.
    if (c.state) f.state(c.state);
    f.st.has_played_this_round = c.played_before;
    // Where the leftmost card lies, or would lie when the hand is empty.
    std::vector<std::int64_t> hand = sorted_hand(*f.st.state);
    // An empty hand has no rect, so a one-card placeholder gives the spot where the first card
    // would sit, and the click still lands there.
    SDL_Rect first = hand_card(hand.empty() ? std::vector<std::int64_t>{0} : hand, 0);
    f.frame({click(first.x + 1, first.y + 1), click(first.x + 1, first.y + 1)});
    EXPECT_EQ(f.rec.played, c.expected) << c.name;
  }
}

// After sorting, index 2 is 55. The second frame is refused, and reapplying round 1 does not
// reopen play. Round 2 does, and its smaller hand puts 17 at index 1.
TEST(FrameLoop, OneCardPerRoundUntilTheRoundChanges) {
  UiFixture f;
  f.state(kActive);
  std::vector<std::int64_t> hand{3, 17, 55};
  SDL_Rect third = hand_card(hand, 2);
  f.frame({click_on(third)});
  f.frame({click_on(third)});
  f.state(kActive);  // same round
  f.frame({click_on(third)});
  EXPECT_EQ(f.rec.played, (std::vector<std::int64_t>{55}));
  f.state(R"({"round":2,"game_active":true,"hand":[3,17]})");
  f.frame({click_on(hand_card({3, 17}, 1))});
  EXPECT_EQ(f.rec.played, (std::vector<std::int64_t>{55, 17}));
}

// A "state" that the receiver applies between the top of a frame and its key must neither mix
// two snapshots in one picture nor count as shown: the next frame draws it.
TEST(FrameLoop, MessageLandingMidFrameIsDrawnByTheNextFrame) {
  // The two states differ in round, hand and rows, so any mix of the two would show in the pixels.
  const char* a = R"({"round":1,"game_active":true,"hand":[3,17,55],"rows":[[1],[2],[4],[5]]})";
  const char* b = R"({"round":2,"game_active":true,"hand":[60,70],"rows":[[10],[20],[40],[50]]})";
  // Reference picture of a frame that only ever saw state a.
  UiFixture only_a;
  only_a.state(a);
  only_a.frame();

  UiFixture f;
  f.state(a);
  // begin_frame takes the snapshot for this frame. State b, applied afterwards, must reach neither
  // the key nor the picture.
  begin_frame(f.ctx);
  f.state(b);
  FrameKey shown = frame_key(f.ctx, 0);
  compose_frame(f.screen.get(), f.ctx, 0);
  EXPECT_TRUE(same_picture(f.screen.get(), only_a.screen.get())) << "rows and hand of one state";

  begin_frame(f.ctx);
  // If the next frame's key matched the one already shown, the loop would skip the redraw and
  // leave hand a on screen.
  EXPECT_FALSE(frame_key(f.ctx, 0) == shown) << "the loop would keep the old hand on screen";
  EXPECT_EQ(f.ctx.current_hand, (std::vector<std::int64_t>{60, 70}));
  // Clicks route through the current_hand captured by the new frame, so index 0 is now 60.
  handle_event(f.ctx, click_on(hand_card(f.ctx.current_hand, 0)));
  EXPECT_EQ(f.rec.played, (std::vector<std::int64_t>{60}));
}

// The check thread stores its result, then `update_checked`. A frame must never see the check
// finished without its result ("no newer version" shown while an update is offered).
TEST(FrameLoop, UpdateFlagsAreReadAsTheCheckPublishesThem) {
  ClientState st;
  constexpr int kRounds = 5000;
  // The handshake makes the check thread publish round k only after the main thread has cleared
  // both flags and stored k.
  std::atomic<int> round{-1};
  std::thread check([&] {
    for (int k = 0; k < kRounds; ++k) {
      while (round.load() != k) std::this_thread::yield();
      // available is stored before checked. A reader that sees checked true with available false
      // counts as torn.
      st.update.available.store(true);
      st.update.checked.store(true);
    }
  });
  int torn = 0;
  for (int k = 0; k < kRounds; ++k) {
    round.store(k);
    for (;;) {
      // Spins until this round's check is seen as finished.
      UpdateFlags flags = read_update_flags(st);
      if (flags.update_checked) {
        torn += flags.update_available ? 0 : 1;
        break;
      }
    }
    // Both flags are cleared before the next round is released, so each round starts with both
    // false.
    st.update.checked.store(false);
    st.update.available.store(false);
  }
  check.join();
  EXPECT_EQ(torn, 0);
}

// Card rects are half-open. x + w and y + h lie outside, and so does x - 1, while x + w - 1, y + h
// - 1 is the last pixel inside.
TEST(FrameLoop, GapsBetweenCardsHitNothing) {
  UiFixture f;
  f.state(kActive);
  auto cards = hand_layout({3, 17, 55});
  SDL_Rect a = cards[0].rect;
  f.frame({click(a.x + a.w, a.y + 5), click(a.x - 1, a.y + 5), click(a.x + 5, a.y + a.h)});
  EXPECT_TRUE(f.rec.played.empty());
  f.frame({click(a.x + a.w - 1, a.y + a.h - 1)});
  EXPECT_EQ(f.rec.played, (std::vector<std::int64_t>{3}));
}

// No state is applied here. The button toggles is_ready and sends each new value. While
// disconnected, nothing is sent and the flag stays put. The next state then sets the flag from
// ready[you_index], here ready[1] = true.
TEST(FrameLoop, ReadyButtonNeedsTheConnection) {
  UiFixture f;
  SDL_Rect r = ready_rect();
  // The rect's top-left corner counts as inside.
  f.frame({click(r.x, r.y)});
  EXPECT_EQ(f.rec.ready_sent, (std::vector<bool>{true}));
  EXPECT_TRUE(f.st.is_ready);
  f.frame({click(r.x + r.w - 1, r.y + r.h - 1)});
  EXPECT_EQ(f.rec.ready_sent, (std::vector<bool>{true, false}));
  f.rec.connected = false;
  f.frame({click(r.x + 5, r.y + 5)});
  EXPECT_EQ(f.rec.ready_sent.size(), 2u);
  EXPECT_FALSE(f.st.is_ready);
  // The server's view wins at the next state.
  f.state(R"({"you_index":1,"ready":[false,true]})");
  EXPECT_TRUE(f.st.is_ready);
}

// The button does nothing until an update is offered. The first click sets in_progress, so a
// second click in the same frame starts nothing. Clearing in_progress lets the next click start
// another install.
TEST(FrameLoop, UpdateButtonStartsOneInstallWhileOffered) {
  UiFixture f;
  SDL_Rect u = update_rect();
  f.frame({click(u.x + 2, u.y + 2)});
  EXPECT_EQ(f.rec.updates_started, 0);
  f.st.update.available = true;
  f.frame({click(u.x + 2, u.y + 2), click(u.x + 3, u.y + 3)});
  EXPECT_EQ(f.rec.updates_started, 1);
  EXPECT_TRUE(f.st.update.in_progress);
  f.st.update.in_progress = false;  // the install failed; the offer stands
  f.frame({click(u.x + 2, u.y + 2)});
  EXPECT_EQ(f.rec.updates_started, 2);
}

// TAB toggles show_scores and F3 toggles show_menu. Repeated key events are ignored, other keys do
// nothing, and right clicks never press buttons.
TEST(FrameLoop, KeysAndWindowClose) {
  UiFixture f;
  f.frame({key(SDLK_TAB), key(SDLK_F3)});
  EXPECT_TRUE(f.st.show_scores);
  EXPECT_TRUE(f.st.show_menu);
  f.frame({key(SDLK_TAB, true), key(SDLK_F3, true)});  // held keys count once
  EXPECT_TRUE(f.st.show_scores);
  EXPECT_TRUE(f.st.show_menu);
  SDL_Rect ready = ready_rect();
  f.frame({key(SDLK_TAB), key(SDLK_a), click(ready.x + 5, ready.y + 5, SDL_BUTTON_RIGHT)});
  EXPECT_FALSE(f.st.show_scores);
  EXPECT_TRUE(f.rec.ready_sent.empty()) << "only the left button clicks";
  auto results = f.frame({quit_event()});
  // A frame holding only a quit event yields exactly one result, Quit.
  EXPECT_EQ(results, std::vector<EventResult>{EventResult::Quit});
}

// The game-over at 1000 sets the hide time to 6000, i.e. 5000 later. The display is still held at
// 6000 and cleared at 6001, so it hides only after the hide time has passed.
TEST(FrameLoop, GameOverDisplayTiming) {
  UiFixture f;
  f.state(R"({"round":3,"names":["A","B"],"scores":[1,2]})");
  on_game_over(f.st,
               nlohmann::json::parse(R"({"type":"game_over","scores":[4,5],"names":["A","B"]})"),
               1000);
  f.frame({key(SDLK_TAB)}, 2000);  // TAB cannot hide the overlay while the message is held
  EXPECT_FALSE(f.st.show_scores);
  EXPECT_TRUE(f.st.game_over_msg);
  f.frame({}, 6000);  // not past the hide time yet
  EXPECT_TRUE(f.st.game_over_msg);
  f.frame({}, 6001);
  EXPECT_FALSE(f.st.game_over_msg);
  EXPECT_FALSE(f.st.show_scores);
  EXPECT_FALSE(f.st.score_auto_hide_ts);

  // A state during the display ends the banner; the overlay stays until the hide time.
  on_game_over(f.st, nlohmann::json::parse(R"({"type":"game_over"})"), 10000);
  f.state(R"({"round":1})");
  f.frame({}, 12000);
  EXPECT_FALSE(f.st.game_over_msg);
  EXPECT_TRUE(f.st.show_scores);
  f.frame({}, 15001);
  EXPECT_FALSE(f.st.show_scores);
}

// Whatever the window size, the panel keeps an inset of 120 at each side and 100 at top and bottom
// (800 x 600 gives {120, 100, 560, 400}), while the buttons keep absolute positions.
TEST(Menu, GeometryIsFixedAtEverySize) {
  for (auto [w, h] : {std::pair{800, 600}, {1024, 768}, {1280, 720}}) {
    WindowSizeGuard size(w, h);
    SDL_Rect panel = menu_rect();
    EXPECT_EQ(panel.x, 120);
    EXPECT_EQ(panel.y, 100);
    EXPECT_EQ(panel.w, w - 240);
    EXPECT_EQ(panel.h, h - 200);
    auto b = menu_buttons();
    ASSERT_EQ(b.size(), 6u);
    // Left column at x 136, right column at x 340. Rows start at 150, then run from 200 in steps
    // of 40.
    const SDL_Rect expected[] = {{136, 150, 180, 32}, {136, 200, 180, 32}, {136, 240, 180, 32},
                                 {136, 280, 180, 32}, {340, 150, 180, 32}, {340, 200, 180, 32}};
    const char* labels[] = {"Reset Spiel", "800 x 600",    "1024 x 768",
                            "1280 x 720",  "Name aendern", "Token loeschen"};
    for (int i = 0; i < 6; ++i) {
      EXPECT_TRUE(SDL_RectEquals(&b[i].rect, &expected[i])) << labels[i] << " at " << w;
      EXPECT_EQ(b[i].label, labels[i]);
    }
  }
}

TEST(Menu, ClickTable) {
  const SDL_Event reset = click_on(menu_button("Reset Spiel"));
  // The card lies under the open panel, so its case shows the panel does not block clicks on the
  // hand.
  const SDL_Event card = click_on(hand_card({3, 17, 55}, 0));  // lies under the panel
  SDL_Rect panel = menu_rect();
  const SDL_Point bare{panel.x + panel.w - 10, panel.y + panel.h - 10};
  // Checks that the point inside the panel really misses every button; otherwise the "no button"
  // case would prove nothing.
  for (const MenuButton& b : menu_buttons()) ASSERT_FALSE(contains(b.rect, bare)) << b.label;
  struct Case {
    const char* name;
    std::vector<SDL_Event> events;  // in one frame, after a frame that drew the open menu
    int resets;
    std::vector<std::pair<int, int>> sizes;
    bool menu_open_after;
    std::vector<std::int64_t> played;
  } cases[] = {
      {"reset", {reset}, 1, {}, false, {}},
      {"resize", {click_on(menu_button("800 x 600"))}, 0, {{800, 600}}, false, {}},
      {"same size again", {click_on(menu_button("1024 x 768"))}, 0, {{1024, 768}}, false, {}},
      {"inside panel, no button", {click(bare.x, bare.y)}, 0, {}, true, {}},
      {"outside panel", {click(panel.x / 2, panel.y + panel.h / 2)}, 0, {}, true, {}},
      {"two button clicks: second goes to the hand only",
       {reset, click_on(menu_button("1280 x 720"))},
       1,
       {},
       false,
       {}},
      {"card under the panel is played", {card}, 0, {}, true, {3}},
      {"button hit still reaches the hand test", {reset, card}, 1, {}, false, {3}},
  };
  // A button click closes the menu. A later click in the same frame then reaches only the hand,
  // and a button hit still goes on to the hand test. Clicks that miss every button leave the menu
  // open.
  for (const auto& c : cases) {
    UiFixture f;
    f.state(kActive);
    // Drawing the open menu records its button list, and the next frame hit-tests against that
    // list.
    f.frame({key(SDLK_F3)});  // opens and draws the menu
    f.frame(c.events);
    EXPECT_EQ(f.rec.resets, c.resets) << c.name;
    EXPECT_EQ(f.rec.resolutions, c.sizes) << c.name;
    EXPECT_EQ(f.st.show_menu, c.menu_open_after) << c.name;
    EXPECT_EQ(f.rec.played, c.played) << c.name;
  }
}

// The ready button is hit before the panel, so the menu stays open.
TEST(Menu, ReadyAboveThePanelKeepsTheMenuOpen) {
  UiFixture f;
  f.frame({key(SDLK_F3)});
  SDL_Rect r = ready_rect();
  f.frame({click(r.x + 1, r.y + 1)});
  EXPECT_EQ(f.rec.ready_sent.size(), 1u);
  EXPECT_TRUE(f.st.show_menu);
}

// In the first frame, F3 opens the menu before it was ever drawn, so no button list exists and the
// reset click hits nothing. The frame after closing and reopening uses the list drawn by the first
// frame.
TEST(Menu, F3AndClickBeforeTheFirstDrawingHitNothing) {
  UiFixture f;
  const SDL_Event reset = click_on(menu_button("Reset Spiel"));
  f.frame({key(SDLK_F3), reset});
  EXPECT_EQ(f.rec.resets, 0);
  EXPECT_TRUE(f.st.show_menu);
  // Closed and opened again in one frame: the list recorded at the last drawing is used.
  f.frame({key(SDLK_F3)});
  f.frame({key(SDLK_F3), reset});
  EXPECT_EQ(f.rec.resets, 1);
}

// A button click closes the menu (see ClickTable), so F3 reopens it before the second button.
TEST(Menu, RenameAndClearTokenAct) {
  UiFixture f;
  f.frame({key(SDLK_F3)});
  f.frame({click_on(menu_button("Name aendern"))});
  EXPECT_EQ(f.rec.renames, 1);
  f.frame({key(SDLK_F3)});
  f.frame({click_on(menu_button("Token loeschen"))});
  EXPECT_EQ(f.rec.token_clears, 1);
}

// Picking 800 x 600 changes HEIGHT, which moves the hand. The card is played at its new spot even
// with the menu reopened over it.
TEST(Menu, ResizedHandTakesTheNextClicks) {
  UiFixture f;
  f.state(kActive);
  SDL_Rect before = hand_card({3, 17, 55}, 0);
  f.frame({key(SDLK_F3)});
  // The click picks "800 x 600"; then a card at the place the smaller window puts it.
  f.frame({click_on(menu_button("800 x 600"))});
  EXPECT_EQ(HEIGHT, 600);
  SDL_Rect moved = hand_card({3, 17, 55}, 0);
  ASSERT_NE(moved.y, before.y) << "the hand moves with the window";
  f.frame({key(SDLK_F3)});
  f.frame({click_on(moved)});
  EXPECT_EQ(f.rec.played, (std::vector<std::int64_t>{3}));
}

}  // namespace
}  // namespace taluvo
