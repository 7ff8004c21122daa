#include "view/labels.h"

#include "common/fields.h"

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

}  // namespace taluvo
