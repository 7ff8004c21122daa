/*
 * message_problems picks its checks by the message's "type" (state, game_over, events or ack) and
 * adds one ";"-ended note per fault to one string. Field checks go through `need`, which reports a
 * key that is missing or fails its test as " bad <key>;". Lookups go through `get`, which gives a
 * shared null for an absent key. The list helpers test each element with a json is_* member, and a
 * table is a list of integer lists.
 */
#pragma once
// Checks that a message from the server carries every field the client reads, each of the
// listed JSON type, and that the lists by seat agree in length. Returns what is wrong, or "".
#include <string>

#include <nlohmann/json.hpp>

namespace taluvo::server::testing {

// `is` is a pointer to a json member such as is_string; an empty array passes.
inline bool is_list_of(const nlohmann::json& v, bool (nlohmann::json::*is)() const noexcept) {
  if (!v.is_array()) return false;
  for (const auto& e : v) {
    if (!(e.*is)()) return false;
  }
  return true;
}

inline bool is_int_list(const nlohmann::json& v) {
  return is_list_of(v, &nlohmann::json::is_number_integer);
}

// Each element must itself be an integer list; [] and [[]] both pass.
inline bool is_int_table(const nlohmann::json& v) {
  if (!v.is_array()) return false;
  for (const auto& e : v) {
    if (!is_int_list(e)) return false;
  }
  return true;
}

inline std::string message_problems(const nlohmann::json& m) {
  using json = nlohmann::json;
  // Without a string "type", no other field is looked at.
  if (!m.is_object() || !m.contains("type") || !m["type"].is_string()) return "no type";
  std::string type = m["type"];
  std::string out;
  auto need = [&](const char* key, bool ok) {
    if (!m.contains(key) || !ok) out += std::string(" bad ") + key + ";";
  };
  auto get = [&](const char* key) -> const json& {
    static const json null;
    // A missing key reads as this null, so every type test on it fails and its size is 0.
    return m.contains(key) ? m[key] : null;
  };
  // The length is compared only when the field is an array; a field of the wrong type is already
  // reported by `need`, not twice.
  auto seats_sized = [&](const char* key, std::size_t seats) {
    if (get(key).is_array() && get(key).size() != seats) {
      out += std::string(" ") + key + " not by seat;";
    }
  };
  if (type == "state") {
    need("round", get("round").is_number_integer());
    need("you_index", get("you_index").is_number_integer());
    need("names", is_list_of(get("names"), &json::is_string));
    need("seat_ids", is_int_list(get("seat_ids")));
    need("ready", is_list_of(get("ready"), &json::is_boolean));
    need("hand", is_int_list(get("hand")));
    // Exactly four rows, each a list of integers.
    need("rows", is_int_table(get("rows")) && get("rows").size() == 4);
    need("waiting_for", is_int_list(get("waiting_for")));
    need("waiting_names", is_list_of(get("waiting_names"), &json::is_string));
    need("scores", is_int_list(get("scores")));
    need("round_history", is_int_table(get("round_history")));
    need("game_active", get("game_active").is_boolean());
    // "names" fixes the seat count: with 3 names and 2 scores the note is " scores not by seat;".
    std::size_t seats = get("names").size();
    for (const char* key : {"seat_ids", "ready", "scores"}) seats_sized(key, seats);
    for (const auto& round : get("round_history")) {
      if (round.size() != seats) out += " round_history not by seat;";
    }
    if (get("waiting_for").size() != get("waiting_names").size()) out += " waiting lists differ;";
  } else if (type == "game_over") {
    need("scores", is_int_list(get("scores")));
    need("names", is_list_of(get("names"), &json::is_string));
    need("round_history", is_int_table(get("round_history")));
    seats_sized("scores", get("names").size());
  } else if (type == "events") {
    need("events", get("events").is_array());
    for (const auto& e : get("events")) {
      // An event of any other type, or one lacking an integer player_id, card or taken_bullheads,
      // is reported with its whole JSON.
      bool known =
          e.is_object() && e.contains("type") &&
          (e["type"] == "place_card" || e["type"] == "sixth_card" || e["type"] == "take_row");
      bool typed = known && e.contains("player_id") && e["player_id"].is_number_integer() &&
                   e.contains("card") && e["card"].is_number_integer() &&
                   e.contains("taken_bullheads") && e["taken_bullheads"].is_number_integer();
      if (!typed) out += " bad event " + e.dump() + ";";
    }
  } else if (type == "ack") {
    // A null or empty token fails.
    need("token", get("token").is_string() && !get("token").get<std::string>().empty());
  } else {
    // This replaces whatever was collected, so an unknown type gives this single note.
    out = "unexpected type " + type;
  }
  return out;
}

}  // namespace taluvo::server::testing
