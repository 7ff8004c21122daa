#pragma once
// What the receiver does with one incoming line.
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace taluvo {

struct Handlers {
  std::function<void(nlohmann::json)> on_state;
  std::function<void(nlohmann::json)> on_game_over;
  std::function<void(nlohmann::json)> on_events;
  std::function<void(nlohmann::json)> on_ack;
};

enum class LineOutcome {
  Dispatched,  // handed to a handler, or an object with no handler for its type
  Skipped,     // not exactly one JSON value
  End,         // not UTF-8, or a JSON value that is not an object: the receiver stops
};

LineOutcome dispatch_line(std::string_view line, const Handlers& handlers);

}  // namespace taluvo
