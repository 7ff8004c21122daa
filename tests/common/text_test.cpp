#include "common/text.h"

#include <gtest/gtest.h>

namespace taluvo {
namespace {

TEST(Utf8Validation, AcceptsAndRejects) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"ascii", "hello", true},
      {"two-byte", "\xc3\xb6", true},
      {"four-byte max", "\xf4\x8f\xbf\xbf", true},
      {"overlong slash", "\xc0\xaf", false},
      {"overlong three-byte", "\xe0\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"lone continuation", "\x80", false},
      {"truncated", "\xc3", false},
      {"0xff", "\xff", false},
      {"embedded NUL", std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
  }
  EXPECT_EQ(drop_invalid_utf8("a\xff"
                              "b\xc3\xb6\xed\xa0\x80"
                              "c"),
            "ab\xc3\xb6"
            "c");
}

TEST(Trim, UnicodeWhiteSpaceOnBothEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  name \n", "name"},
      {"\t\r\n", ""},
      {"\xc2\xa0name\xe3\x80\x80", "name"},  // no-break space, ideographic space
      {"\xe2\x80\xa8x\xc2\x85", "x"},        // line separator, NEL
      {"\x1c"
       "a b\x1f",
       "a b"},                                   // file/unit separators count as space
      {"\xef\xbb\xbfname", "\xef\xbb\xbfname"},  // a byte-order mark is not white space
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},        // zero-width space is not either
      {"a\nb", "a\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

TEST(Printable, GeneralCategories) {
  struct Case {
    char32_t cp;
    bool printable;
  } cases[] = {
      {U'a', true},    {U' ', true},    {U'\u00f6', true}, {U'\u20ac', true}, {U'\U0001F600', true},
      {0x7f, false},   {0x0a, false},   {0x00a0, false},   {0x200b, false},   {0x2028, false},
      {0xe000, false}, {0x0378, false}, {0xfeff, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_printable(c.cp), c.printable) << std::hex << static_cast<std::uint32_t>(c.cp);
  EXPECT_TRUE(is_printable_text("Jo\xc3\xabl"));
  EXPECT_FALSE(is_printable_text("a\tb"));
  EXPECT_FALSE(is_printable_text("\xff"));
}

TEST(CodePoints, CountCutAndPop) {
  std::string s = "a\xc3\xb6\xf0\x9f\x98\x80z";
  EXPECT_EQ(count_code_points(s), 4u);
  EXPECT_EQ(first_code_points(s, 2), "a\xc3\xb6");
  EXPECT_EQ(first_code_points(s, 9), s);
  pop_code_point(s);
  pop_code_point(s);
  EXPECT_EQ(s, "a\xc3\xb6");
  std::string empty;
  pop_code_point(empty);
  EXPECT_EQ(empty, "");
}

}  // namespace
}  // namespace taluvo
