#include "client/handlers.h"

#include <algorithm>
#include <charconv>

#include "common/fields.h"
#include "common/text.h"

namespace taluvo {
namespace {

// A player id as an integer: an integer, or a text holding a decimal integer with an optional
// sign and white space around it.
std::optional<std::int64_t> player_id_value(const json& p) {
  if (auto i = as_int(p)) return i;
  auto text = as_text(p);
  if (!text) return std::nullopt;
  std::string_view s = trim_unicode(*text);
  // One sign at most: from_chars takes a minus itself, so a plus is removed only before a digit.
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The name of the seat whose id `p` is; else `p` itself as it reads.
std::string event_player_text(const json& p, const json::array_t& names,
                              const json::array_t& seat_ids) {
  if (auto id = player_id_value(p)) {
    for (std::size_t j = 0; j < seat_ids.size(); ++j) {
      if (as_int(seat_ids[j]) == id) {
        if (j < names.size()) return display_text(names[j]);
        break;
      }
    }
  }
  return shown_text(p);
}

std::optional<std::string> entry_for(const json& event, const json::array_t& names,
                                     const json::array_t& seat_ids) {
  auto type = as_text(field(event, "type"));
  if (!type) return std::nullopt;
  int kind = *type == "place_card" ? 0 : *type == "sixth_card" ? 1 : *type == "take_row" ? 2 : -1;
  if (kind < 0) return std::nullopt;
  const json& card = field(event, "card");
  std::string text =
      event_player_text(field(event, "player_id"), names, seat_ids) + " legt " + shown_text(card);
  if (kind == 0) return text;
  const json& taken = field(event, "taken_bullheads");
  std::string points = taken.is_null() ? "0" : display_text(taken);
  return text + (kind == 1 ? " (nimmt Reihe, Punkte +" : " (nimmt kleinste Reihe, Punkte +") +
         points + ")";
}

}  // namespace

json initial_state() {
  return json{{"rows", json::array({json::array(), json::array(), json::array(), json::array()})},
              {"hand", json::array()},
              {"scores", json::array()},
              {"round", 1},
              {"max_rounds", 10},
              {"names", json::array()},
              {"ready", json::array()},
              {"waiting_for", json::array()},
              {"waiting_names", json::array()},
              {"you", 0},
              {"you_index", 0},
              {"round_history", json::array()},
              {"game_active", false}};
}

void on_state(ClientState& st, json msg) {
  // Cut here, once, instead of in every frame that shows a name or wherever a name is copied.
  bound_texts(msg);
  json round = field(msg, "round");
  // A "you_index" of another type than an integer names no seat: the flag stays as it is.
  const json& you_field = field(msg, "you_index");
  std::optional<std::int64_t> you = you_field.is_null() ? 0 : as_int(you_field);
  const json::array_t& ready = as_list(field(msg, "ready"));
  std::optional<bool> ready_flag;
  if (you && *you >= 0 && static_cast<std::uint64_t>(*you) < ready.size()) {
    ready_flag = truthy(ready[static_cast<std::size_t>(*you)]);
  }
  Snapshot snapshot = std::make_shared<const json>(std::move(msg));
  Snapshot old_game_over;
  {
    std::lock_guard<std::mutex> lock(st.mutex);
    // Swapped, not assigned: the previous snapshot is freed after the lock is released.
    st.state.swap(snapshot);
    st.game_over_msg.swap(old_game_over);
    if (round != st.last_round_seen) {
      st.has_played_this_round = false;
      std::swap(st.last_round_seen, round);
    }
    if (ready_flag) st.is_ready = *ready_flag;
    ++st.generation;
  }
}

void on_game_over(ClientState& st, json msg, std::uint64_t now_ticks) {
  bound_texts(msg);
  Snapshot message = std::make_shared<const json>(std::move(msg));
  {
    std::lock_guard<std::mutex> lock(st.mutex);
    st.game_over_msg.swap(message);
    st.has_played_this_round = false;
    st.show_scores = true;
    st.score_auto_hide_ts = now_ticks + 5000;
    ++st.generation;
  }
}

std::vector<std::string> event_entries(const json& events, const json& names, const json& seat_ids,
                                       std::size_t limit) {
  const json::array_t& list = as_list(events);
  const json::array_t& name_list = as_list(names);
  const json::array_t& id_list = as_list(seat_ids);
  std::vector<std::string> entries;
  for (auto it = list.rbegin(); it != list.rend() && entries.size() < limit; ++it) {
    if (auto e = entry_for(*it, name_list, id_list)) entries.push_back(std::move(*e));
  }
  std::reverse(entries.begin(), entries.end());
  return entries;
}

void on_events(ClientState& st, const json& msg) {
  // Only this thread replaces the snapshot and the log, so both can be read once and the new
  // log built outside the lock; the UI thread never waits for a long message.
  Snapshot snapshot;
  EventLog old_log;
  {
    std::lock_guard<std::mutex> lock(st.mutex);
    snapshot = st.state;
    old_log = st.event_log;
  }
  std::vector<std::string> fresh = event_entries(field(msg, "events"), field(*snapshot, "names"),
                                                 field(*snapshot, "seat_ids"), kEventLogLimit);
  std::size_t keep_old = std::min(old_log->size(), kEventLogLimit - fresh.size());
  auto log = std::make_shared<std::vector<std::string>>(
      old_log->end() - static_cast<std::ptrdiff_t>(keep_old), old_log->end());
  log->insert(log->end(), std::make_move_iterator(fresh.begin()),
              std::make_move_iterator(fresh.end()));
  EventLog published = std::move(log);
  {
    std::lock_guard<std::mutex> lock(st.mutex);
    st.event_log.swap(published);
    ++st.generation;
  }
}

void on_ack(ClientState& st, const json& msg,
            const std::function<void(std::string_view)>& save_token) {
  auto token = as_text(field(msg, "token"));
  if (!token || token->empty()) return;
  {
    std::lock_guard<std::mutex> lock(st.mutex);
    st.current_token = std::string(*token);
  }
  if (save_token) save_token(*token);
}

}  // namespace taluvo
