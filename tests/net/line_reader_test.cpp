#include "net/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace taluvo {
namespace {

// Reads `data` in chunks of at most `chunk` bytes, then reports end of stream or failure.
struct ScriptedSource {
  std::string data;
  std::size_t chunk;
  bool fail_at_end = false;
  std::size_t pos = 0;
  std::size_t reads = 0;
  ssize_t operator()(char* buf, std::size_t n) {
    ++reads;
    if (pos == data.size()) return fail_at_end ? -1 : 0;
    std::size_t k = std::min({n, chunk, data.size() - pos});
    std::memcpy(buf, data.data() + pos, k);
    pos += k;
    return static_cast<ssize_t>(k);
  }
};

std::vector<std::string> read_all(const std::string& data, std::size_t chunk,
                                  std::size_t max_line = kMaxLineBytes) {
  ScriptedSource src{data, chunk};
  LineReader reader(std::ref(src), max_line);
  std::vector<std::string> out;
  std::string line;
  for (;;) {
    auto st = reader.next(line);
    if (st == LineReader::Status::Line) {
      out.push_back(line);
    } else if (st == LineReader::Status::TooLong) {
      out.push_back("<too long>");
    } else {
      out.push_back(st == LineReader::Status::End ? "<end>" : "<error>");
      EXPECT_EQ(reader.next(line), st);  // stays ended
      return out;
    }
  }
}

TEST(LineReader, FramingTable) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string data;
    V lines;
  } cases[] = {
      {"lf", "a\nb\n", V{"a", "b", "<end>"}},
      {"crlf", "a\r\nb\r\n", V{"a", "b", "<end>"}},
      {"lone cr", "a\rb\r", V{"a", "b", "<end>"}},
      {"cr cr lf", "a\r\r\nb", V{"a", "", "b", "<end>"}},
      {"last line without end", "a\nlast", V{"a", "last", "<end>"}},
      {"empty stream", "", V{"<end>"}},
      {"blank lines", "\n\n", V{"", "", "<end>"}},
      {"lf cr", "a\n\rb", V{"a", "", "b", "<end>"}},
  };
  for (const auto& c : cases) {
    // Every chunk size, so a CRLF split across two reads is covered too.
    for (std::size_t chunk : {1u, 2u, 3u, 64u}) {
      EXPECT_EQ(read_all(c.data, chunk), c.lines) << c.name << " chunk " << chunk;
    }
  }
}

TEST(LineReader, OverlongLinesAreSkippedNotHeld) {
  const std::size_t cap = 16;
  std::string long_line(100, 'x');
  using V = std::vector<std::string>;
  EXPECT_EQ(read_all("ok\n" + long_line + "\nnext\n", 7, cap),
            (V{"ok", "<too long>", "next", "<end>"}));
  EXPECT_EQ(read_all(long_line, 7, cap), (V{"<too long>", "<end>"}));
  EXPECT_EQ(read_all(std::string(16, 'y') + "\n", 5, cap), (V{std::string(16, 'y'), "<end>"}));
  EXPECT_EQ(read_all(std::string(17, 'y') + "\r\nz", 5, cap), (V{"<too long>", "z", "<end>"}));
}

TEST(LineReader, OverlongLineMemoryStaysBounded) {
  // 128 MiB of one line through a reader with the real cap: it is never held whole.
  std::size_t total = 128u << 20, sent = 0, peak = 0;
  LineReader* self = nullptr;
  LineReader reader([&](char* buf, std::size_t n) -> ssize_t {
    peak = std::max(peak, self->buffer_capacity());
    if (sent == total) return 0;
    std::size_t k = std::min(n, total - sent);
    std::memset(buf, 'x', k);
    sent += k;
    return static_cast<ssize_t>(k);
  });
  self = &reader;
  std::string line;
  EXPECT_EQ(reader.next(line), LineReader::Status::TooLong);
  EXPECT_EQ(reader.next(line), LineReader::Status::End);
  EXPECT_EQ(sent, total);
  EXPECT_LT(peak, 2 * kMaxLineBytes + (1u << 20));
}

TEST(LineReader, ReadFailureEnds) {
  ScriptedSource src{"a\nb", 64, true};
  LineReader reader(std::ref(src));
  std::string line;
  EXPECT_EQ(reader.next(line), LineReader::Status::Line);
  EXPECT_EQ(line, "a");
  EXPECT_EQ(reader.next(line), LineReader::Status::Error);
}

}  // namespace
}  // namespace taluvo
