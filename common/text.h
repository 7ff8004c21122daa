#pragma once
// Unicode text helpers shared by the protocol, the files and the name prompt.
#include <cstddef>
#include <string>
#include <string_view>

namespace taluvo {

// Strict UTF-8: overlong forms, surrogates and code points above U+10FFFF are invalid.
bool is_valid_utf8(std::string_view s);

// Decodes leniently: invalid sequences are dropped.
std::string drop_invalid_utf8(std::string_view s);

// White space in the Unicode sense (separators and the bidi white-space classes, as
// Python's str.isspace sees it). The byte-order mark is not white space.
bool is_unicode_space(char32_t cp);

// Removes Unicode white space from both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view s);

// Printable as the name prompt sees it: no control, format, surrogate, private-use or
// unassigned character, and no separator but the ordinary blank.
bool is_printable(char32_t cp);

// True when s is valid UTF-8 and every code point in it is printable.
bool is_printable_text(std::string_view s);

// Number of code points in valid UTF-8 text.
std::size_t count_code_points(std::string_view s);

// The first n code points of valid UTF-8 text.
std::string_view first_code_points(std::string_view s, std::size_t n);

// Removes the last code point of valid UTF-8 text (nothing when empty).
void pop_code_point(std::string& s);

}  // namespace taluvo
