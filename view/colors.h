#pragma once
// The colours shared by every part of the table view. Alpha 255 unless said otherwise.
#include <SDL.h>

namespace taluvo {

inline constexpr SDL_Color BG{30, 30, 40, 255};
inline constexpr SDL_Color WHITE{230, 230, 230, 255};
inline constexpr SDL_Color YELLOW{240, 210, 90, 255};

// Outline of cards, buttons and panels.
inline constexpr SDL_Color OUTLINE{20, 20, 20, 255};

inline constexpr bool same_color(SDL_Color a, SDL_Color b) {
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

}  // namespace taluvo
