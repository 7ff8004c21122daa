#include "common/cards.h"

#include <gtest/gtest.h>

namespace taluvo {
namespace {

TEST(BullHeads, FirstMatchingRuleDecides) {
  struct Case {
    std::int64_t card;
    int points;
  } cases[] = {
      {1, 1},   {5, 2},   {10, 3}, {11, 5},  {15, 2},  {22, 5},  {50, 3},        {54, 1},
      {55, 7},  {60, 3},  {65, 2}, {66, 5},  {99, 5},  {100, 3}, {104, 1},       {110, 5},
      {165, 5}, {220, 5}, {0, 5},  {-10, 3}, {-55, 5}, {-7, 1},  {INT64_MIN, 1}, {INT64_MAX, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(bull_heads(c.card), c.points) << c.card;
}

}  // namespace
}  // namespace taluvo
