#pragma once
// How values from the server become screen text, whatever their JSON type.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace taluvo {

// A text as it stands, an integer in decimal, null as the empty text (it names nothing) and
// any other value as compact JSON, so that an unexpected type still shows what arrived.
std::string shown_text(const nlohmann::json& v);

// "P" followed by seat + 1 in decimal; exact for every 64-bit seat, negative ones included.
std::string player_label(std::int64_t seat);

}  // namespace taluvo
