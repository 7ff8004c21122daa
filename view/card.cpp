#include "view/card.h"

#include <string>

#include "common/cards.h"
#include "common/fields.h"
#include "view/colors.h"
#include "view/labels.h"
#include "view/shapes.h"
#include "view/text.h"

namespace taluvo {
namespace {

constexpr int kRadius = 10;
constexpr int kOutlineWidth = 2;
constexpr int kTextDx = 12;
constexpr int kTextDy = 10;
constexpr int kMarkRadius = 4;
constexpr int kMarkDx = 12;  // centre of the first mark
constexpr int kMarkDy = 32;
constexpr int kMarkStepX = 13;
constexpr int kMarkStepY = 11;

void draw_face(SDL_Surface* screen, SDL_Rect rect, const std::string& text, TTF_Font* font,
               SDL_Color fill_color, SDL_Color text_color) {
  fill_rounded_rect(screen, rect, kRadius, fill_color);
  draw_rounded_outline(screen, rect, kRadius, kOutlineWidth, OUTLINE);
  draw_text(screen, font, text, static_cast<std::int64_t>(rect.x) + kTextDx,
            static_cast<std::int64_t>(rect.y) + kTextDy, text_color);
}

}  // namespace

void draw_card(SDL_Surface* screen, SDL_Rect rect, std::int64_t card_value, TTF_Font* font,
               SDL_Color fill_color, SDL_Color text_color) {
  draw_face(screen, rect, std::to_string(card_value), font, fill_color, text_color);
  const int heads = bull_heads(card_value);
  const int cols = heads > 3 ? 4 : 3;
  for (int i = 0; i < heads; ++i) {
    // Beyond the coordinate range the marks cannot be visible anyway.
    const long long cx = static_cast<long long>(rect.x) + kMarkDx + (i % cols) * kMarkStepX;
    const long long cy = static_cast<long long>(rect.y) + kMarkDy + (i / cols) * kMarkStepY;
    if (cx > INT32_MAX - kMarkRadius || cy > INT32_MAX - kMarkRadius) continue;
    fill_circle(screen, static_cast<int>(cx), static_cast<int>(cy), kMarkRadius, MARK_COLOR);
  }
}

void draw_card(SDL_Surface* screen, SDL_Rect rect, const nlohmann::json& card_value, TTF_Font* font,
               SDL_Color fill_color, SDL_Color text_color) {
  if (auto v = as_int(card_value)) {
    draw_card(screen, rect, *v, font, fill_color, text_color);
    return;
  }
  draw_face(screen, rect, shown_text(card_value), font, fill_color, text_color);
}

}  // namespace taluvo
