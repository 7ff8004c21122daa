#pragma once
// One card face: a rounded face with the value and one mark per penalty point.
#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>

#include <nlohmann/json.hpp>

namespace taluvo {

inline constexpr SDL_Color MARK_COLOR{200, 80, 80, 255};

// Fill and outline cover `rect`; the value and the marks sit at fixed offsets from its
// top-left corner, whatever its size, and are not clipped to it.
void draw_card(SDL_Surface* screen, SDL_Rect rect, std::int64_t card_value, TTF_Font* font,
               SDL_Color fill_color, SDL_Color text_color);

// A card as the server sent it. A value that is not an integer (a text, a fraction, null, a
// list) is shown as a face with its display text and no marks: the points of such a card are
// unknown, and the face still shows the player what arrived.
void draw_card(SDL_Surface* screen, SDL_Rect rect, const nlohmann::json& card_value, TTF_Font* font,
               SDL_Color fill_color, SDL_Color text_color);

}  // namespace taluvo
