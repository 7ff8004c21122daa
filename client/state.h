#pragma once
// What the client knows: the last state snapshot, the game-over message, the event log and the
// client flags. One object, created before any thread starts, shared by the UI thread, the
// receiver thread and the update threads.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/state.h"

namespace taluvo {

using json = nlohmann::json;
using Snapshot = std::shared_ptr<const json>;
using EventLog = std::shared_ptr<const std::vector<std::string>>;

inline constexpr std::size_t kEventLogLimit = 20;

// The snapshot before the first "state" message.
json initial_state();

struct ClientState {
  // Guards everything below except the update state and the UI-only items. The snapshot, the
  // game-over message and the log are immutable once published: readers copy the handle.
  std::mutex mutex;
  Snapshot state = std::make_shared<const json>(initial_state());
  Snapshot game_over_msg;  // null: none
  EventLog event_log = std::make_shared<const std::vector<std::string>>();
  bool show_scores = false;
  bool has_played_this_round = false;
  json last_round_seen;  // null: none
  bool is_ready = false;
  std::optional<std::string> current_token;
  std::optional<std::uint64_t> score_auto_hide_ts;
  // Bumped by every handler that changes what a frame shows, so an unchanged frame can be
  // recognised without comparing pictures.
  std::uint64_t generation = 0;

  // Written by the update threads; has its own lock.
  UpdateState update;

  // UI thread only.
  bool show_menu = false;
};

}  // namespace taluvo
