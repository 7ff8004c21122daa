/*
 * Tests the card-laying rules against tables of cases. One suite puts a single card on four rows
 * with lay_card. Another has resolve_round lay a round's cards. A third has bot_choice pick a card
 * from a hand. Each parameterised suite passes a struct of inputs and expected results to a single
 * test body. The point values in the comments are the ones the expected `taken` counts bear out,
 * e.g. 10 and 20 are 3, 11 is 5, 5 and 15 are 2, 55 is 7 and 12 is 1.
 */
#include "server/rules.h"

#include <gtest/gtest.h>

#include <string>

namespace taluvo::server {
namespace {

// Puts each row in brackets with a space after every card, e.g. "[10 ][20 25 ]", for the failure
// messages.
std::string show(const Rows& rows) {
  std::string out;
  for (const Row& r : rows) {
    out += '[';
    for (int c : r) out += std::to_string(c) + ' ';
    out += ']';
  }
  return out;
}

// `type`, `row` and `taken` are the Laid that is expected back; `after` is the rows once the card
// has been laid.
struct LayCase {
  const char* what;
  Rows before;
  int card;
  EventType type;
  int row;
  int taken;
  Rows after;
};

class LayCard : public ::testing::TestWithParam<LayCase> {};

TEST_P(LayCard, GoesWhereTheRulesSay) {
  const LayCase& c = GetParam();
  Rows rows = c.before;
  // lay_card changes the rows in place and reports what happened in the Laid it returns.
  Laid laid = lay_card(rows, c.card);
  // The event names are compared as strings, so a failure prints readable names and not enum
  // numbers.
  EXPECT_EQ(event_name(laid.type), std::string(event_name(c.type))) << c.what;
  EXPECT_EQ(laid.row, c.row) << c.what;
  EXPECT_EQ(laid.taken, c.taken) << c.what;
  EXPECT_TRUE(rows == c.after) << c.what << ": " << show(rows);
}

// A card goes after the row with the highest last card below it. A sixth card takes that row's
// five cards. A card below every row takes the cheapest row by points, the first row on a tie. In
// the last case [20] is 3, [12 13] is 2, [14 15] is 1+2 = 3 and [55] is 7, so row 1 is taken for
// 2. The suite names cases by their index, as the descriptions contain spaces.
INSTANTIATE_TEST_SUITE_P(Table, LayCard,
                         ::testing::Values(LayCase{"highest last card below wins",
                                                   {{{10}, {20}, {30}, {40}}},
                                                   25,
                                                   EventType::PlaceCard,
                                                   1,
                                                   0,
                                                   {{{10}, {20, 25}, {30}, {40}}}},
                                           LayCase{"closest below, not the first row",
                                                   {{{24}, {10}, {30}, {40}}},
                                                   25,
                                                   EventType::PlaceCard,
                                                   0,
                                                   0,
                                                   {{{24, 25}, {10}, {30}, {40}}}},
                                           LayCase{"above every row",
                                                   {{{10}, {20}, {30}, {40}}},
                                                   104,
                                                   EventType::PlaceCard,
                                                   3,
                                                   0,
                                                   {{{10}, {20}, {30}, {40, 104}}}},
                                           LayCase{"fifth card still fits",
                                                   {{{1, 2, 3, 4}, {50}, {60}, {70}}},
                                                   6,
                                                   EventType::PlaceCard,
                                                   0,
                                                   0,
                                                   {{{1, 2, 3, 4, 6}, {50}, {60}, {70}}}},
                                           // 1+1+1+1+2 (the 5) = 6 points for the five cards taken.
                                           LayCase{"sixth card takes the five",
                                                   {{{1, 2, 3, 4, 5}, {50}, {60}, {70}}},
                                                   6,
                                                   EventType::SixthCard,
                                                   0,
                                                   6,
                                                   {{{6}, {50}, {60}, {70}}}},
                                           LayCase{"full row elsewhere does not matter",
                                                   {{{1, 2, 3, 4, 5}, {6}, {60}, {70}}},
                                                   7,
                                                   EventType::PlaceCard,
                                                   1,
                                                   0,
                                                   {{{1, 2, 3, 4, 5}, {6, 7}, {60}, {70}}}},
                                           // Row points: [10 11] 3+5, [20] 3, [30] 3, [55] 7: the
                                           // first of the two cheapest.
                                           LayCase{"lowest card takes the cheapest row",
                                                   {{{10, 11}, {20}, {30}, {55}}},
                                                   5,
                                                   EventType::TakeRow,
                                                   1,
                                                   3,
                                                   {{{10, 11}, {5}, {30}, {55}}}},
                                           LayCase{"cheapest row tie goes to the first",
                                                   {{{12}, {13}, {14}, {16}}},
                                                   3,
                                                   EventType::TakeRow,
                                                   0,
                                                   1,
                                                   {{{3}, {13}, {14}, {16}}}},
                                           LayCase{"cheapest by points, not by length",
                                                   {{{20}, {12, 13}, {14, 15}, {55}}},
                                                   9,
                                                   EventType::TakeRow,
                                                   1,
                                                   2,
                                                   {{{20}, {9}, {14, 15}, {55}}}}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ResolveRound, LaysInAscendingOrderAndLaterCardsSeeEarlierOnes) {
  // Rows: [10 11 12 13] is 3+5+1+1 = 10 points, the others 3 each.
  Rows rows{{{10, 11, 12, 13}, {50}, {60}, {70}}};
  // The cards are given as (seat, card) pairs in the order 15, 14, 5; they are laid, and the
  // events come back, as 5, 14, 15.
  std::vector<RoundEvent> events = resolve_round(rows, {{0, 15}, {1, 14}, {2, 5}});
  ASSERT_EQ(events.size(), 3u);
  // 5 is below every row: seat 2 takes [50] (3 points, the first of the cheapest).
  EXPECT_EQ(events[0].type, EventType::TakeRow);
  EXPECT_EQ(events[0].seat, 2);
  EXPECT_EQ(events[0].card, 5);
  EXPECT_EQ(events[0].taken, 3);
  // 14 becomes the fifth card of the first row...
  EXPECT_EQ(events[1].type, EventType::PlaceCard);
  EXPECT_EQ(events[1].seat, 1);
  EXPECT_EQ(events[1].taken, 0);
  // ...so 15 is the sixth and takes 10 11 12 13 14: 3+5+1+1+1.
  EXPECT_EQ(events[2].type, EventType::SixthCard);
  EXPECT_EQ(events[2].seat, 0);
  EXPECT_EQ(events[2].taken, 11);
  // Row 0 now holds only 15, which took it as the sixth card, and row 1 holds the 5, which took
  // it.
  EXPECT_TRUE(rows == (Rows{{{15}, {5}, {60}, {70}}})) << show(rows);
}

struct BotCase {
  const char* what;
  Rows rows;
  std::vector<int> hand;
  int expected;
};

class BotChoice : public ::testing::TestWithParam<BotCase> {};

TEST_P(BotChoice, AvoidsTakingRowsWhereItCan) {
  const BotCase& c = GetParam();
  // bot_choice returns the card's value, not its position in the hand.
  EXPECT_EQ(bot_choice(c.rows, c.hand), c.expected) << c.what;
}

// In the tightest-fit case, 21 is 1 above the 20 while 29 and 49 are each 9 above their rows. In
// the last case 3 and 4 both take a 3-point row, and the expected pick is 3.
INSTANTIATE_TEST_SUITE_P(
    Table, BotChoice,
    ::testing::Values(
        BotCase{"a free card beats one below every row", {{{10}, {20}, {30}, {40}}}, {5, 33}, 33},
        BotCase{"a free card beats a sixth", {{{1, 2, 3, 4, 5}, {50}, {60}, {70}}}, {6, 52}, 52},
        BotCase{"of free cards, the tightest fit", {{{10}, {20}, {30}, {40}}}, {29, 21, 49}, 21},
        // 6 is the sixth on 1..5 (6 points), 45 the sixth on 40..44 (1+1+1+1+5 = 9 points).
        BotCase{"forced to take: the cheaper row",
                {{{1, 2, 3, 4, 5}, {40, 41, 42, 43, 44}, {90}, {100}}},
                {45, 6},
                6},
        BotCase{"forced below every row: any card, the row costs the same",
                {{{50}, {60}, {70}, {80}}},
                {3, 4},
                3}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace taluvo::server
