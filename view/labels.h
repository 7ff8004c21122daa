#pragma once
// Labels and lines built from the values the server sends (shown_text, common/fields.h, is
// how one value reads).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/fields.h"

namespace taluvo {

// "P" followed by seat + 1 in decimal; exact for every 64-bit seat, negative ones included.
std::string player_label(std::int64_t seat);

// The name at `seat` when `names` has an entry there (an empty one included), else the player
// label. The status lines name seats so.
std::string seat_name(const nlohmann::json::array_t& names, std::int64_t seat);

// The name at `seat` unless it is missing or reads empty; then the player label. The score
// overlay and the banner head their columns so.
std::string seat_label(const nlohmann::json::array_t& names, std::size_t seat);

// The most code points a line built from a list holds: four of the longest texts, far past
// the right edge of the widest window, so a line that stops here looks as if it went on.
inline constexpr std::size_t kMaxLineCodePoints = 4 * kMaxTextCodePoints;

// A line joined from many pieces that stops growing at kMaxLineCodePoints, so that a list of
// a hundred thousand names costs what one screen line shows. Loops stop once it is full.
class BoundedLine {
 public:
  explicit BoundedLine(std::string_view start = {});
  // Appends as much of `piece` as fits, cut at a code point.
  void add(std::string_view piece);
  bool full() const { return code_points_ >= kMaxLineCodePoints; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::size_t code_points_ = 0;
};

}  // namespace taluvo
