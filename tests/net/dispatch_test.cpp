#include "net/dispatch.h"

#include "common/fields.h"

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

// Deeper than any real message: skipped whole, before the handlers could copy or format it
// level by level. Brackets inside texts are not nesting.
TEST(Dispatch, NestingLimit) {
  auto nested = [](std::size_t levels, const char* open, const char* close) {
    std::string v;
    for (std::size_t i = 0; i < levels; ++i) v += open;
    v += "1";
    for (std::size_t i = 0; i < levels; ++i) v += close;
    return v;
  };
  const std::size_t limit = kMaxJsonNesting;  // the message object itself is one level
  struct Case {
    std::string name;
    std::string line;
    LineOutcome outcome;
  } cases[] = {
      {"lists at the limit", R"({"type":"state","round":)" + nested(limit - 1, "[", "]") + "}",
       LineOutcome::Dispatched},
      {"lists one deeper", R"({"type":"state","round":)" + nested(limit, "[", "]") + "}",
       LineOutcome::Skipped},
      {"objects one deeper", R"({"type":"state","names":)" + nested(limit, R"({"a":)", "}") + "}",
       LineOutcome::Skipped},
      {"mixed at the limit",
       R"({"type":"state","x":)" + nested((limit - 1) / 2, R"([{"a":)", "}]") + "}",
       LineOutcome::Dispatched},
      {"160,000 deep", R"({"type": "state", "round": )" + nested(160000, "[", "]") + "}",
       LineOutcome::Skipped},
      {"brackets in texts",
       R"({"type":"state","names":[")" + std::string(1000, '[') + R"(\\\"[{"]})",
       LineOutcome::Dispatched},
  };
  for (const auto& c : cases) {
    int states = 0;
    Handlers h{[&](nlohmann::json) { ++states; }, nullptr, nullptr, nullptr};
    EXPECT_EQ(dispatch_line(c.line, h), c.outcome) << c.name;
    EXPECT_EQ(states, c.outcome == LineOutcome::Dispatched ? 1 : 0) << c.name;
  }
}

}  // namespace
}  // namespace taluvo
