#pragma once
// Fonts opened by family name through fontconfig. A missing font is a null handle: every
// drawing function accepts one and draws no text with it.
#include <SDL_ttf.h>

#include <memory>
#include <string>

namespace taluvo {

struct FontCloser {
  void operator()(TTF_Font* f) const;
};
using FontPtr = std::unique_ptr<TTF_Font, FontCloser>;

inline constexpr const char* FONT_FAMILY = "consolas";
inline constexpr int FONT_SIZE = 18;
inline constexpr int LOG_FONT_SIZE = 14;

// The file of an installed font of that family, or of fontconfig's "monospace" default when
// the family is not installed; empty when neither resolves.
std::string find_font_file(const std::string& family);

// Opens `family` at `size` points (TTF_Init must have run); null when nothing can be opened.
FontPtr open_font(const std::string& family, int size);

struct Fonts {
  FontPtr font;      // FONT_FAMILY at FONT_SIZE: everything but the log
  FontPtr log_font;  // FONT_FAMILY at LOG_FONT_SIZE: the log panel
};

Fonts open_fonts();

}  // namespace taluvo
