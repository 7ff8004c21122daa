#include "view/fonts.h"

#include <fontconfig/fontconfig.h>

#include <strings.h>
#include <cstring>

#include "view/text.h"

namespace taluvo {
namespace {

struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternFree>;

// Best match for `family`; with `exact`, only a font whose family really is that name counts,
// since fontconfig otherwise substitutes some other font for any unknown family.
std::string match_file(const std::string& family, bool exact) {
  PatternPtr pattern(FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str())));
  if (!pattern) return {};
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  PatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
  if (!match || result != FcResultMatch) return {};
  if (exact) {
    bool same = false;
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &name) == FcResultMatch; ++i) {
      if (strcasecmp(reinterpret_cast<const char*>(name), family.c_str()) == 0) same = true;
    }
    if (!same) return {};
  }
  FcChar8* file = nullptr;
  if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) return {};
  return reinterpret_cast<const char*>(file);
}

}  // namespace

void FontCloser::operator()(TTF_Font* f) const {
  if (!f) return;
  forget_font(f);
  TTF_CloseFont(f);
}

std::string find_font_file(const std::string& family) {
  if (!FcInit()) return {};
  std::string file = match_file(family, true);
  if (file.empty()) file = match_file("monospace", false);
  return file;
}

FontPtr open_font(const std::string& family, int size) {
  std::string file = find_font_file(family);
  if (file.empty()) return nullptr;
  return FontPtr(TTF_OpenFont(file.c_str(), size));
}

Fonts open_fonts() {
  return Fonts{open_font(FONT_FAMILY, FONT_SIZE), open_font(FONT_FAMILY, LOG_FONT_SIZE)};
}

}  // namespace taluvo
