#include "view/table.h"

#include <string>

#include "common/fields.h"
#include "view/card.h"
#include "view/colors.h"
#include "view/shapes.h"
#include "view/text.h"
#include "view/window_size.h"

namespace taluvo {
namespace {

constexpr int kLabelX = 40;
constexpr int kFirstCardX = 150;
constexpr int kCardStep = 72;  // card width plus a 4-pixel gap
constexpr int kCardW = 68;
constexpr int kCardH = 54;
constexpr int kRowCardsAbove = 16;  // a row's cards start this far above its label
constexpr int kHandFromBottom = 150;

// Card c of a line starting at y. 64-bit until clamped: a list may be arbitrarily long.
SDL_Rect card_rect(std::size_t c, std::int64_t y) {
  return clamp_rect(kFirstCardX + static_cast<std::int64_t>(c) * kCardStep, y, kCardW, kCardH);
}

// Cards starting at or past the right edge cannot show; their geometry still counts.
bool visible(const SDL_Surface* screen, const SDL_Rect& r) {
  return r.x < screen->clip_rect.x + screen->clip_rect.w;
}

}  // namespace

void draw_rows(SDL_Surface* screen, const nlohmann::json& rows, TTF_Font* font) {
  if (!screen) return;
  const auto& list = as_list(rows);
  for (std::size_t r = 0; r < list.size() && r < ROW_Y.size(); ++r) {
    const int y = ROW_Y[r];
    draw_text(screen, font, "Reihe " + std::to_string(r + 1) + ":", kLabelX, y, WHITE);
    const auto& cards = as_list(list[r]);
    for (std::size_t c = 0; c < cards.size(); ++c) {
      const SDL_Rect rect = card_rect(c, static_cast<std::int64_t>(y) - kRowCardsAbove);
      if (!visible(screen, rect)) break;
      draw_card(screen, rect, cards[c], font, ROW_CARD_FILL, WHITE);
    }
  }
}

std::size_t hand_slots(int width) {
  if (width <= kFirstCardX) return 0;
  return static_cast<std::size_t>((width - kFirstCardX + kCardStep - 1) / kCardStep);
}

std::vector<HandCard> hand_layout(const std::vector<std::int64_t>& hand) {
  std::vector<HandCard> out;
  out.reserve(hand.size());
  const std::int64_t y = static_cast<std::int64_t>(HEIGHT) - kHandFromBottom;
  for (std::size_t c = 0; c < hand.size(); ++c) out.push_back({card_rect(c, y), hand[c]});
  return out;
}

std::vector<HandCard> draw_hand(SDL_Surface* screen, const std::vector<std::int64_t>& hand,
                                TTF_Font* font) {
  std::vector<HandCard> cards = hand_layout(hand);
  if (!screen) return cards;
  draw_text(screen, font, "Hand:", kLabelX, static_cast<std::int64_t>(HEIGHT) - kHandFromBottom,
            WHITE);
  for (const HandCard& card : cards) {
    if (!visible(screen, card.rect)) break;
    draw_card(screen, card.rect, card.value, font, HAND_CARD_FILL, WHITE);
  }
  return cards;
}

}  // namespace taluvo
