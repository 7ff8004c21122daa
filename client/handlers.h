#pragma once
// The four handlers that apply the server's messages to the client state. They run on the
// receiver thread; each applies its message as one unit with respect to the UI thread.
#include <cstdint>
#include <functional>
#include <string_view>

#include "client/state.h"

namespace taluvo {

void on_state(ClientState& st, json msg);
void on_game_over(ClientState& st, json msg, std::uint64_t now_ticks);
void on_events(ClientState& st, const json& msg);
void on_ack(ClientState& st, const json& msg,
            const std::function<void(std::string_view)>& save_token);

// The log entries that an "events" message adds, given the snapshot's names and seat ids.
// Only the last `limit` entries are built: older ones could not survive the trim anyway.
std::vector<std::string> event_entries(const json& events, const json& names, const json& seat_ids,
                                       std::size_t limit);

}  // namespace taluvo
