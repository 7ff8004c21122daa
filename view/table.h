#pragma once
// The four table rows and the player's hand.
#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace taluvo {

inline constexpr SDL_Color ROW_CARD_FILL{60, 90, 150, 255};
inline constexpr SDL_Color HAND_CARD_FILL{80, 140, 90, 255};

struct HandCard {
  SDL_Rect rect;
  std::int64_t value;
};

// Labels "Reihe 1:" to "Reihe 4:" and the cards of the first four rows of `rows` (a list of
// lists; anything that is not a list reads as empty). Rows past the fourth have no place.
void draw_rows(SDL_Surface* screen, const nlohmann::json& rows, TTF_Font* font);

// How many hand cards start inside a window `width` pixels wide: the cards after them can
// neither show nor be clicked.
std::size_t hand_slots(int width);

// Where each card of `hand` lies at the current window size, left to right. The same list
// that draw_hand returns, for routing clicks without drawing.
std::vector<HandCard> hand_layout(const std::vector<std::int64_t>& hand);

// The label "Hand:" and the cards of `hand`, in the given order; returns hand_layout(hand).
std::vector<HandCard> draw_hand(SDL_Surface* screen, const std::vector<std::int64_t>& hand,
                                TTF_Font* font);

}  // namespace taluvo
