/*
 * Defines how a card finds its row, when a row is taken and what that costs; lay_card changes the
 * rows and cost_of mirrors it without changing them.
 */
#include "server/rules.h"

#include <algorithm>
#include <limits>

#include "common/cards.h"

namespace taluvo::server {

const char* event_name(EventType type) {
  switch (type) {
    case EventType::PlaceCard:
      return "place_card";
    case EventType::SixthCard:
      return "sixth_card";
    case EventType::TakeRow:
      return "take_row";
  }
  return "";
}

int row_points(const Row& row) {
  int sum = 0;
  for (int card : row) sum += bull_heads(card);
  return sum;
}

int target_row(const Rows& rows, int card) {
  int best = -1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Empty rows and rows ending at or above the card are skipped; with last cards 10, 23, 40, 7,
    // card 25 goes to row 1 and card 5 gets -1.
    if (rows[i].empty() || rows[i].back() >= card) continue;
    if (best < 0 || rows[i].back() > rows[static_cast<std::size_t>(best)].back()) {
      best = static_cast<int>(i);
    }
  }
  return best;
}

int cheapest_row(const Rows& rows) {
  int best = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // Strict < keeps the first row on a tie.
    if (row_points(rows[i]) < row_points(rows[static_cast<std::size_t>(best)])) {
      best = static_cast<int>(i);
    }
  }
  return best;
}

Laid lay_card(Rows& rows, int card) {
  int r = target_row(rows, card);
  // No row fits: the cheapest row is taken and the card starts it afresh.
  if (r < 0) {
    r = cheapest_row(rows);
    Row& row = rows[static_cast<std::size_t>(r)];
    int taken = row_points(row);
    row.assign(1, card);
    return {EventType::TakeRow, r, taken};
  }
  Row& row = rows[static_cast<std::size_t>(r)];
  // A row already holding five cards is taken by the sixth, which then starts it.
  if (row.size() >= kRowLimit) {
    int taken = row_points(row);
    row.assign(1, card);
    return {EventType::SixthCard, r, taken};
  }
  row.push_back(card);
  return {EventType::PlaceCard, r, 0};
}

int cost_of(const Rows& rows, int card) {
  int r = target_row(rows, card);
  // Reads the same cases as lay_card without changing the rows.
  if (r < 0) return row_points(rows[static_cast<std::size_t>(cheapest_row(rows))]);
  const Row& row = rows[static_cast<std::size_t>(r)];
  return row.size() >= kRowLimit ? row_points(row) : 0;
}

std::vector<RoundEvent> resolve_round(Rows& rows, std::vector<Choice> choices) {
  // choices is a copy, so sorting it leaves the caller's order alone.
  std::sort(choices.begin(), choices.end(),
            [](const Choice& a, const Choice& b) { return a.card < b.card; });
  std::vector<RoundEvent> events;
  events.reserve(choices.size());
  for (const Choice& c : choices) {
    Laid laid = lay_card(rows, c.card);
    events.push_back({laid.type, c.seat, c.card, laid.row, laid.taken});
  }
  return events;
}

int bot_choice(const Rows& rows, const std::vector<int>& hand) {
  // An empty hand gives 0.
  int best_card = hand.empty() ? 0 : hand.front();
  int best_cost = std::numeric_limits<int>::max();
  int best_gap = std::numeric_limits<int>::max();
  for (int card : hand) {
    int cost = cost_of(rows, card);
    int r = target_row(rows, card);
    // A card that would take a row ranks after any placing card of equal cost.
    int gap = r < 0 ? std::numeric_limits<int>::max() - 1
                    : card - rows[static_cast<std::size_t>(r)].back();
    // Strict < keeps the earlier card on a full tie; with rows ending 10 and 20 and a free hand
    // 12, 25, the gaps are 2 and 5, so 12 is picked.
    if (cost < best_cost || (cost == best_cost && gap < best_gap)) {
      best_card = card;
      best_cost = cost;
      best_gap = gap;
    }
  }
  return best_card;
}

}  // namespace taluvo::server
