#include "common/fields.h"

#include <gtest/gtest.h>

namespace taluvo {
namespace {

TEST(Fields, EveryTypeReadsTotally) {
  json obj = json::parse(R"({"i": 3, "neg": -4, "big": 18446744073709551615, "f": 2.0,
      "b": true, "s": "x", "l": [1, 2], "o": {"a": 1}, "n": null})");
  EXPECT_EQ(as_int(field(obj, "i")), 3);
  EXPECT_EQ(as_int(field(obj, "neg")), -4);
  EXPECT_EQ(as_int(field(obj, "big")), std::nullopt);
  EXPECT_EQ(as_int(field(obj, "f")), std::nullopt);
  EXPECT_EQ(as_int(field(obj, "b")), std::nullopt);
  EXPECT_EQ(as_int(field(obj, "missing")), std::nullopt);
  EXPECT_EQ(as_text(field(obj, "s")), "x");
  EXPECT_EQ(as_text(field(obj, "i")), std::nullopt);
  EXPECT_EQ(as_list(field(obj, "l")).size(), 2u);
  EXPECT_TRUE(as_list(field(obj, "o")).empty());
  EXPECT_TRUE(as_list(field(obj, "s")).empty());
  EXPECT_TRUE(field(json::array({1}), "i").is_null());
  EXPECT_TRUE(field(json("text"), "i").is_null());
  EXPECT_EQ(int_or(obj, "s", 7), 7);
}

TEST(Fields, TruthAndIndex) {
  struct Case {
    const char* text;
    bool truth;
  } cases[] = {{"true", true}, {"false", false}, {"null", false},    {"0", false},    {"2", true},
               {"0.0", false}, {"0.5", true},    {"\"\"", false},    {"\"x\"", true}, {"[]", false},
               {"[0]", true},  {"{}", false},    {"{\"a\":1}", true}};
  for (const auto& c : cases) EXPECT_EQ(truthy(json::parse(c.text)), c.truth) << c.text;

  json::array_t list{1, 2};
  EXPECT_EQ(at_index(list, 1), 2);
  EXPECT_TRUE(at_index(list, 2).is_null());
  EXPECT_TRUE(at_index(list, -1).is_null());
  EXPECT_TRUE(at_index(list, INT64_MIN).is_null());
  EXPECT_TRUE(at_index(list, INT64_MAX).is_null());
}

TEST(Fields, DisplayText) {
  EXPECT_EQ(display_text(json("Anna")), "Anna");
  EXPECT_EQ(display_text(json(-12)), "-12");
  EXPECT_EQ(display_text(json(nullptr)), "null");
  EXPECT_EQ(display_text(json::parse("[1, \"a\"]")), "[1,\"a\"]");
  EXPECT_EQ(display_text(json(std::string("\xff"))), "\xff");
  json bad = json::array({std::string("\xff")});
  EXPECT_EQ(display_text(bad), "[\"\xef\xbf\xbd\"]");
}

}  // namespace
}  // namespace taluvo
