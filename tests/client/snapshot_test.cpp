// Reading the server's snapshot and game-over message into what a frame draws.
#include <gtest/gtest.h>

#include "client/snapshot.h"

namespace taluvo {
namespace {

TEST(ScoreInputs, ComeFromTheMessageWhileHeldAndTheSeatAlwaysFromTheSnapshot) {
  const json state = {
      {"names", {"S"}}, {"scores", {1}}, {"round_history", {{1}}}, {"you_index", 2}};
  const json msg = {{"names", {"M"}}, {"scores", {9}}};
  ScoreInputs held = score_inputs(&msg, state);
  EXPECT_EQ(*held.names, msg["names"]);
  EXPECT_EQ(*held.scores, msg["scores"]);
  EXPECT_TRUE(held.history->is_null());  // absent: reads as an empty list
  EXPECT_EQ(held.you_idx, 2);
  ScoreInputs plain = score_inputs(nullptr, state);
  EXPECT_EQ(*plain.names, state["names"]);
  EXPECT_EQ(*plain.history, state["round_history"]);
  EXPECT_EQ(score_inputs(nullptr, json::object()).you_idx, 0);
  EXPECT_EQ(score_inputs(nullptr, json{{"you_index", "1"}}).you_idx, 0);
}

}  // namespace
}  // namespace taluvo
