#include "net/line_writer.h"

#include <gtest/gtest.h>

namespace taluvo {
namespace {

ordered_json hello(const std::string& name, const ordered_json& token) {
  ordered_json m;
  m["type"] = "hello";
  m["name"] = name;
  m["token"] = token;
  return m;
}

TEST(LineWriter, ExactBytes) {
  ordered_json reset;
  reset["type"] = "reset";
  ordered_json ready;
  ready["type"] = "ready";
  ready["value"] = true;
  ordered_json not_ready = ready;
  not_ready["value"] = false;
  ordered_json play;
  play["type"] = "play";
  play["card"] = 104;
  ordered_json nested;
  nested["type"] = "x";
  nested["list"] = {1, 2, ordered_json::array({3})};
  nested["obj"] = ordered_json::object({{"a", nullptr}});

  struct Case {
    const char* name;
    ordered_json message;
    std::string bytes;
  } cases[] = {
      {"reset", reset, "{\"type\": \"reset\"}\n"},
      {"ready true", ready, "{\"type\": \"ready\", \"value\": true}\n"},
      {"ready false", not_ready, "{\"type\": \"ready\", \"value\": false}\n"},
      {"play", play, "{\"type\": \"play\", \"card\": 104}\n"},
      {"hello without token", hello("Anna", nullptr),
       "{\"type\": \"hello\", \"name\": \"Anna\", \"token\": null}\n"},
      {"hello with token", hello("Anna", "ab12"),
       "{\"type\": \"hello\", \"name\": \"Anna\", \"token\": \"ab12\"}\n"},
      {"umlaut and quote", hello("J\xc3\xb6rg \"J\" \\", nullptr),
       "{\"type\": \"hello\", \"name\": \"J\\u00f6rg \\\"J\\\" \\\\\", \"token\": null}\n"},
      {"controls and DEL", hello("\b\f\n\r\t\x01\x7f", nullptr),
       "{\"type\": \"hello\", \"name\": \"\\b\\f\\n\\r\\t\\u0001\\u007f\", \"token\": null}\n"},
      {"astral as surrogate pair", hello("\xf0\x9f\x98\x80", nullptr),
       "{\"type\": \"hello\", \"name\": \"\\ud83d\\ude00\", \"token\": null}\n"},
      {"euro sign", hello("\xe2\x82\xac", nullptr),
       "{\"type\": \"hello\", \"name\": \"\\u20ac\", \"token\": null}\n"},
      {"nested separators", nested,
       "{\"type\": \"x\", \"list\": [1, 2, [3]], \"obj\": {\"a\": null}}\n"},
  };
  for (const auto& c : cases) {
    std::string line = write_line(c.message);
    EXPECT_EQ(line, c.bytes) << c.name;
    for (unsigned char ch : line) EXPECT_LT(ch, 0x80) << c.name;
  }
  EXPECT_EQ(std::string(write_line(reset)).size(), 18u);  // 17 characters and the line feed
}

TEST(LineWriter, InvalidUtf8NeverThrows) {
  std::string line = write_line(hello("a\xff", nullptr));
  EXPECT_EQ(line, "{\"type\": \"hello\", \"name\": \"a\\ufffd\", \"token\": null}\n");
}

}  // namespace
}  // namespace taluvo
