#pragma once
// The table rules: where a card goes, when a row is taken, what it costs. Pure functions over
// plain values, so the game, the computer players and the tests share one definition.
#include <array>
#include <cstddef>
#include <vector>

namespace taluvo::server {

inline constexpr int kLowestCard = 1;
inline constexpr int kHighestCard = 104;
inline constexpr std::size_t kRowCount = 4;
inline constexpr std::size_t kRowLimit = 5;  // the card after the fifth takes the row

using Row = std::vector<int>;
using Rows = std::array<Row, kRowCount>;

enum class EventType { PlaceCard, SixthCard, TakeRow };

const char* event_name(EventType type);

int row_points(const Row& row);

// The row whose last card is the highest one below `card`, or -1 when every last card is higher.
int target_row(const Rows& rows, int card);

// The row with the fewest points; the first of them on a tie.
int cheapest_row(const Rows& rows);

struct Laid {
  EventType type;
  int row;
  int taken;  // points the player takes with this card
};

// Lays one card on the table and says what happened.
Laid lay_card(Rows& rows, int card);

// The points laying `card` now would cost, ignoring what the others play this round.
int cost_of(const Rows& rows, int card);

struct Choice {
  int seat;
  int card;
};

struct RoundEvent {
  EventType type;
  int seat;
  int card;
  int row;
  int taken;
};

// Lays every chosen card in ascending order; the events come out in the order they were laid.
std::vector<RoundEvent> resolve_round(Rows& rows, std::vector<Choice> choices);

// The computer players' rule: the card that costs the least now; among free ones the card that
// sits closest above its row's last card, as fewer others can slip in between.
int bot_choice(const Rows& rows, const std::vector<int>& hand);

}  // namespace taluvo::server
