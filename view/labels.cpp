#include "view/labels.h"

#include "common/fields.h"
#include "common/text.h"

namespace taluvo {

std::string player_label(std::int64_t seat) {
  // INT64_MAX + 1 must not wrap.
  if (seat == INT64_MAX) return "P9223372036854775808";
  return "P" + std::to_string(seat + 1);
}

std::string seat_name(const nlohmann::json::array_t& names, std::int64_t seat) {
  if (seat >= 0 && static_cast<std::uint64_t>(seat) < names.size()) {
    return shown_text(at_index(names, seat));
  }
  return player_label(seat);
}

std::string seat_label(const nlohmann::json::array_t& names, std::size_t seat) {
  std::string name = seat < names.size() ? shown_text(names[seat]) : std::string();
  return name.empty() ? player_label(static_cast<std::int64_t>(seat)) : name;
}

BoundedLine::BoundedLine(std::string_view start) {
  add(start);
}

void BoundedLine::add(std::string_view piece) {
  if (full()) return;
  const std::string_view kept = first_code_points(piece, kMaxLineCodePoints - code_points_);
  text_ += kept;
  code_points_ += count_code_points(kept);
}

}  // namespace taluvo
