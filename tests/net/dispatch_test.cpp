#include "net/dispatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace taluvo {
namespace {

struct Recorder {
  std::vector<std::string> calls;
  Handlers handlers() {
    auto rec = [this](const char* name) {
      return [this, name](nlohmann::json m) { calls.push_back(std::string(name) + m.dump()); };
    };
    return {rec("state"), rec("game_over"), rec("events"), rec("ack")};
  }
};

TEST(Dispatch, LineTable) {
  struct Case {
    const char* name;
    std::string line;
    LineOutcome outcome;
    std::vector<std::string> calls;
  } cases[] = {
      {"state",
       R"({"type": "state", "round": 2})",
       LineOutcome::Dispatched,
       {R"(state{"round":2,"type":"state"})"}},
      {"game_over",
       R"({"type":"game_over"})",
       LineOutcome::Dispatched,
       {R"(game_over{"type":"game_over"})"}},
      {"events",
       R"({"type":"events","events":[]})",
       LineOutcome::Dispatched,
       {R"(events{"events":[],"type":"events"})"}},
      {"ack",
       R"({"type":"ack","token":"t"})",
       LineOutcome::Dispatched,
       {R"(ack{"token":"t","type":"ack"})"}},
      {"white space around",
       "\xe2\x80\x83 {\"type\":\"ack\"}\t ",
       LineOutcome::Dispatched,
       {R"(ack{"type":"ack"})"}},
      {"duplicate key: last wins",
       R"({"type":"ack","type":"state"})",
       LineOutcome::Dispatched,
       {R"(state{"type":"state"})"}},
      {"unknown type", R"({"type":"State"})", LineOutcome::Dispatched, {}},
      {"type not a text", R"({"type":1})", LineOutcome::Dispatched, {}},
      {"no type", R"({"round":1})", LineOutcome::Dispatched, {}},
      {"blank", "   ", LineOutcome::Skipped, {}},
      {"not json", "hello there", LineOutcome::Skipped, {}},
      {"two objects", R"({"type":"ack"} {"type":"ack"})", LineOutcome::Skipped, {}},
      {"truncated", R"({"type":"ack")", LineOutcome::Skipped, {}},
      {"number overflow", R"({"type":"state","x":1e400})", LineOutcome::Skipped, {}},
      {"list", "[1, 2]", LineOutcome::End, {}},
      {"text", "\"state\"", LineOutcome::End, {}},
      {"number", "42", LineOutcome::End, {}},
      {"null", "null", LineOutcome::End, {}},
      {"invalid utf-8", "{\"type\":\"ack\",\"token\":\"\xff\"}", LineOutcome::End, {}},
      {"surrogate in utf-8", "{\"type\":\"ack\",\"token\":\"\xed\xa0\x80\"}", LineOutcome::End, {}},
  };
  for (const auto& c : cases) {
    Recorder r;
    EXPECT_EQ(dispatch_line(c.line, r.handlers()), c.outcome) << c.name;
    EXPECT_EQ(r.calls, c.calls) << c.name;
  }
}

TEST(Dispatch, DeepNestingDoesNotOverflowTheStack) {
  std::string deep =
      "{\"type\":\"state\",\"x\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  int states = 0;
  Handlers h{[&](nlohmann::json) { ++states; }, nullptr, nullptr, nullptr};
  EXPECT_EQ(dispatch_line(deep, h), LineOutcome::Dispatched);
  EXPECT_EQ(states, 1);
}

}  // namespace
}  // namespace taluvo
