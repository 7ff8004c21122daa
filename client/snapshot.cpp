#include "client/snapshot.h"

#include <algorithm>

#include "common/fields.h"

namespace taluvo {

TableInputs table_inputs(const json& snapshot) {
  static const json four_empty =
      json::array({json::array(), json::array(), json::array(), json::array()});
  const bool has_rows = snapshot.is_object() && snapshot.contains("rows");
  return TableInputs{int_or(snapshot, "you_index", 0),
                     field(snapshot, "names"),
                     field(snapshot, "ready"),
                     field(snapshot, "waiting_for"),
                     field(snapshot, "waiting_names"),
                     has_rows ? field(snapshot, "rows") : four_empty};
}

ScoreInputs score_inputs(const json* game_over, const json& snapshot) {
  const json& source = game_over ? *game_over : snapshot;
  return ScoreInputs{&field(source, "names"), &field(source, "scores"),
                     &field(source, "round_history"), int_or(snapshot, "you_index", 0)};
}

bool game_active(const json& snapshot) {
  return truthy(field(snapshot, "game_active"));
}

std::vector<std::int64_t> sorted_hand(const json& snapshot, std::size_t limit) {
  std::vector<std::int64_t> hand;
  for (const json& c : as_list(field(snapshot, "hand"))) {
    if (auto v = as_int(c)) hand.push_back(*v);
  }
  if (hand.size() > limit) {
    std::partial_sort(hand.begin(), hand.begin() + static_cast<std::ptrdiff_t>(limit), hand.end());
    hand.resize(limit);
  } else {
    std::sort(hand.begin(), hand.end());
  }
  return hand;
}

}  // namespace taluvo
