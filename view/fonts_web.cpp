// The page has no installed fonts: it carries one monospace font in its in-memory file system
// (put there at link time, its licence notice beside it), and every family resolves to it.
#include "view/fonts.h"

namespace taluvo {

std::string find_font_file(const std::string&) {
  return "/fonts/DejaVuSansMono.ttf";
}

std::span<const std::byte> builtin_font() {
  return {};
}

}  // namespace taluvo
