#include "view/fonts.h"

#include <climits>

#include "view/text.h"

namespace taluvo {

void FontCloser::operator()(TTF_Font* f) const {
  if (!f) return;
  forget_font(f);
  TTF_CloseFont(f);
}

FontPtr open_font(const std::string& family, int size) {
  std::string file = find_font_file(family);
  if (!file.empty()) {
    if (FontPtr font{TTF_OpenFont(file.c_str(), size)}) return font;
  }
  std::span<const std::byte> data = builtin_font();
  if (data.empty() || data.size() > INT_MAX) return nullptr;
  // The font's memory lives as long as the program; the stream is closed with the font.
  SDL_RWops* stream = SDL_RWFromConstMem(data.data(), static_cast<int>(data.size()));
  if (!stream) return nullptr;
  return FontPtr(TTF_OpenFontRW(stream, 1, size));
}

Fonts open_fonts() {
  return Fonts{open_font(FONT_FAMILY, FONT_SIZE), open_font(FONT_FAMILY, LOG_FONT_SIZE)};
}

}  // namespace taluvo
