#include "view/button.h"

#include "view/shapes.h"
#include "view/text.h"

namespace taluvo {

SDL_Rect draw_button(SDL_Surface* screen, TTF_Font* font, SDL_Rect rect, std::string_view label,
                     const ButtonLook& look) {
  if (!screen) return rect;
  fill_rounded_rect(screen, rect, kButtonRadius, look.fill);
  draw_rounded_outline(screen, rect, kButtonRadius, kButtonOutlineWidth, look.outline);
  draw_text(screen, font, label, rect.x + look.label_dx, rect.y + kButtonLabelDy, WHITE);
  return rect;
}

}  // namespace taluvo
