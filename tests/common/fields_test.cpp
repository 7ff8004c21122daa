#include "common/fields.h"

#include <gtest/gtest.h>

#include "common/text.h"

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

// Values shown as JSON are written as a compact dump would write them, cut after the longest
// text any window shows; a large list is not walked past that point.
TEST(Fields, DisplayTextIsTheCompactDumpCut) {
  json big_list = json::array();
  for (int i = 0; i < 100000; ++i) big_list.push_back(i);
  json many_members = json::object();
  for (int i = 0; i < 5000; ++i) many_members["k" + std::to_string(i)] = {{"v", i}, {"w", {1.5}}};
  const std::string umlauts = [] {
    std::string t;
    for (int i = 0; i < 1000; ++i) t += "\xc3\xa4";
    return t;
  }();
  const json cases[] = {
      json::array(),
      json::object(),
      json::parse(R"([[], {}, [[]], {"a": {}}])"),
      json::parse(R"({"a": {"b": [1, {"c": null}], "d": "e\"f"}, "g": [true, false, -2.5e-3]})"),
      json::parse(R"([1e300, -0.0, 18446744073709551615, "\u0001\u007f"])"),
      big_list,
      many_members,
      json::array({umlauts, umlauts}),
      json{{std::string(10000, 'k'), 1}},
  };
  for (const json& v : cases) {
    const std::string dump = v.dump(-1, ' ', false, json::error_handler_t::replace);
    const std::string want(first_code_points(dump, kMaxTextCodePoints));
    const std::string got = display_text(v);
    if (v.size() == 1 && v.is_object() && v.begin().key().size() > kMaxTextCodePoints) {
      // A member name is cut like a text: the dump's first part, the name's first code points.
      EXPECT_EQ(got, "{\"" + std::string(kMaxTextCodePoints - 2, 'k'));
      continue;
    }
    EXPECT_EQ(got, want) << dump.substr(0, 80);
  }
  EXPECT_EQ(display_text(json(umlauts)), umlauts.substr(0, 2 * kMaxTextCodePoints));
  EXPECT_EQ(display_text(json(std::string(300, 'x'))), std::string(kMaxTextCodePoints, 'x'));
}

TEST(Fields, BoundTextsCutsEveryTextOnceAndNothingElse) {
  const std::string long_text(1000, 'x');
  json msg = {{"type", "state"},
              {"names", {long_text, "Anna", {{"inner", long_text}}}},
              {long_text, long_text},
              {"round", 3},
              {"deep", json::parse("[[[[[\"" + long_text + "\"]]]]]")}};
  bound_texts(msg);
  const std::string cut(kMaxTextCodePoints, 'x');
  EXPECT_EQ(msg["type"], "state");
  EXPECT_EQ(msg["names"][0], cut);
  EXPECT_EQ(msg["names"][1], "Anna");
  EXPECT_EQ(msg["names"][2]["inner"], cut);
  EXPECT_EQ(msg[long_text], cut) << "member names stay whole";
  EXPECT_EQ(msg["round"], 3);
  EXPECT_EQ(msg["deep"][0][0][0][0][0], cut);
  json text = std::string(600, 'y');
  bound_texts(text);
  EXPECT_EQ(text, std::string(kMaxTextCodePoints, 'y'));
}

}  // namespace
}  // namespace taluvo
