#pragma once
// The one look of every button and input box: a rounded fill, a 2-pixel outline and a label
// inset from the top-left corner.
#include <SDL.h>
#include <SDL_ttf.h>

#include <string_view>

#include "view/colors.h"

namespace taluvo {

inline constexpr int kButtonRadius = 6;
inline constexpr int kButtonOutlineWidth = 2;
inline constexpr int kButtonLabelDx = 8;
inline constexpr int kButtonLabelDy = 6;

struct ButtonLook {
  SDL_Color fill;
  SDL_Color outline = OUTLINE;
  int label_dx = kButtonLabelDx;
};

// Draws the button at `rect` with `label` in WHITE and returns `rect`, so the caller can hand
// the drawn place on (a null screen draws nothing).
SDL_Rect draw_button(SDL_Surface* screen, TTF_Font* font, SDL_Rect rect, std::string_view label,
                     const ButtonLook& look);

}  // namespace taluvo
