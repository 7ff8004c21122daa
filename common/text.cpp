#include "common/text.h"

#include <utf8proc.h>

namespace taluvo {
namespace {

// Decodes one code point at s[i]; returns its length, or -1 for an invalid sequence.
utf8proc_ssize_t decode(std::string_view s, std::size_t i, utf8proc_int32_t& cp) {
  return utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                          static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII runs are the common case: skip them without a call.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = decode(s, i, cp);
    if (n <= 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string drop_invalid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = decode(s, i, cp);
    if (n <= 0) {
      ++i;
      continue;
    }
    out.append(s.substr(i, static_cast<std::size_t>(n)));
    i += static_cast<std::size_t>(n);
  }
  return out;
}

bool is_unicode_space(char32_t cp) {
  if (cp > 0x10FFFF) return false;
  const utf8proc_property_t* p = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
  switch (p->category) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      break;
  }
  return p->bidi_class == UTF8PROC_BIDI_CLASS_WS || p->bidi_class == UTF8PROC_BIDI_CLASS_B ||
         p->bidi_class == UTF8PROC_BIDI_CLASS_S;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = decode(s, begin, cp);
    if (n <= 0 || !is_unicode_space(static_cast<char32_t>(cp))) break;
    begin += static_cast<std::size_t>(n);
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the lead byte of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = decode(s.substr(0, end), start, cp);
    if (n <= 0 || !is_unicode_space(static_cast<char32_t>(cp))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool is_printable(char32_t cp) {
  if (cp == 0x20) return true;
  if (cp > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

bool is_printable_text(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = decode(s, i, cp);
    if (n <= 0 || !is_printable(static_cast<char32_t>(cp))) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t count_code_points(std::string_view s) {
  std::size_t count = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string_view first_code_points(std::string_view s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == n) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

void pop_code_point(std::string& s) {
  while (!s.empty()) {
    bool continuation = (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80;
    s.pop_back();
    if (!continuation) break;
  }
}

}  // namespace taluvo
