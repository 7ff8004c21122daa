#pragma once
// The score overlay with its round table, and the game-over banner.
#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace taluvo {

inline constexpr SDL_Color HIGHLIGHT{255, 220, 120, 255};

// A translucent layer over the whole window with the heading, one line per entry of `scores`
// and the table of the first ten rounds of `history`, one column per entry of `names`. The
// player's own seat `you_idx` is highlighted. Lists of another type read as empty.
void draw_score_overlay(SDL_Surface* screen, const nlohmann::json& names,
                        const nlohmann::json& scores, TTF_Font* font, std::int64_t you_idx,
                        const nlohmann::json& history);

// The overlay's layer itself, unblended: `layer` (WIDTH x HEIGHT, ARGB8888) is filled with
// the translucent dark and drawn on. Blending it over a frame with SDL gives the picture that
// draw_score_overlay makes, which only does it faster.
void draw_score_layer(SDL_Surface* layer, const nlohmann::json& names, const nlohmann::json& scores,
                      TTF_Font* font, std::int64_t you_idx, const nlohmann::json& history);

// "Game over (TAB blendet Punkte ein): " and "{label} {score}" for each seat that has both a
// name in `names` and a score in `scores`, joined by " | ", as far as one line holds
// (BoundedLine). Lists of another type read as empty.
std::string game_over_banner_text(const nlohmann::json& names, const nlohmann::json& scores);

// The banner at the lower left of the frame itself (not on the overlay layer).
void draw_game_over_banner(SDL_Surface* screen, TTF_Font* font, const nlohmann::json& names,
                           const nlohmann::json& scores);

}  // namespace taluvo
