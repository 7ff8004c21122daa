#pragma once
// Fonts opened by family name from the fonts the system has installed (fontconfig on Linux, the
// fonts registry on Windows), else from a font built into the program where there is one. A
// missing font is a null handle: every drawing function accepts one and draws no text with it.
#include <SDL_ttf.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace taluvo {

struct FontCloser {
  void operator()(TTF_Font* f) const;
};
using FontPtr = std::unique_ptr<TTF_Font, FontCloser>;

inline constexpr const char* FONT_FAMILY = "consolas";
inline constexpr int FONT_SIZE = 18;
inline constexpr int LOG_FONT_SIZE = 14;

// The file of an installed font of that family (UTF-8), or of the system's monospace default
// when the family is not installed and the system names one; empty when neither resolves.
std::string find_font_file(const std::string& family);

// The monospace font compiled into the program, for systems without a monospace default;
// empty where the program carries none.
std::span<const std::byte> builtin_font();

// Opens `family` at `size` points (TTF_Init must have run), from its file or else the built-in
// font; null when nothing can be opened.
FontPtr open_font(const std::string& family, int size);

struct Fonts {
  FontPtr font;      // FONT_FAMILY at FONT_SIZE: everything but the log
  FontPtr log_font;  // FONT_FAMILY at LOG_FONT_SIZE: the log panel
};

Fonts open_fonts();

}  // namespace taluvo
