#include "view/fonts.h"

#include <fontconfig/fontconfig.h>

#include <strings.h>
#include <cstring>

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

std::string find_font_file(const std::string& family) {
  if (!FcInit()) return {};
  std::string file = match_file(family, true);
  if (file.empty()) file = match_file("monospace", false);
  return file;
}

// fontconfig always names a monospace default, so Linux builds carry no font of their own.
std::span<const std::byte> builtin_font() {
  return {};
}

}  // namespace taluvo
