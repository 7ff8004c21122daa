#pragma once
// The server's snapshot and game-over message read into what the frame draws. The message
// field names live here and in the handlers; the view draws the values it is given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace taluvo {

using json = nlohmann::json;

// The status lines and the table rows. The references point into the snapshot, which must
// outlive them; a list of another type is read by the draw functions as they document.
struct TableInputs {
  std::int64_t you_idx;  // 0 when the snapshot names no seat as an integer
  const json& names;
  const json& ready;
  const json& waiting_for;
  const json& waiting_names;
  const json& rows;  // four empty rows when the snapshot has none
};
TableInputs table_inputs(const json& snapshot);

// What the score overlay and the game-over banner show: the game-over message's lists while
// one is held (`game_over` not null), else the snapshot's; the own seat always from the
// snapshot. The pointers refer into the two objects (or to a shared null).
struct ScoreInputs {
  const json* names;
  const json* scores;
  const json* history;
  std::int64_t you_idx;
};
ScoreInputs score_inputs(const json* game_over, const json& snapshot);

// Whether cards may be played: the snapshot's game is running.
bool game_active(const json& snapshot);

// The snapshot's "hand" as integers, sorted ascending. Entries that are not integers cannot be
// played or shown as a card value, so they are left out. Only the lowest `limit` are kept.
std::vector<std::int64_t> sorted_hand(const json& snapshot, std::size_t limit = SIZE_MAX);

}  // namespace taluvo
