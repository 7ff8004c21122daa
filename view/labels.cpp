#include "view/labels.h"

#include "common/fields.h"
#include "common/text.h"

namespace taluvo {

std::string shown_text(const nlohmann::json& v) {
  if (v.is_null()) return {};
  return display_text(v);
}

std::string player_label(std::int64_t seat) {
  // INT64_MAX + 1 must not wrap.
  if (seat == INT64_MAX) return "P9223372036854775808";
  return "P" + std::to_string(seat + 1);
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
