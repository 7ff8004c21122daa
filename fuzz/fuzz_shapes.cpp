// Server lines and version documents of extreme shapes, built from a short recipe: nesting
// hundreds of thousands of levels deep in any field, lists of a hundred thousand names or
// events, texts of a megabyte. Byte mutation alone never gets there, since libFuzzer keeps
// inputs short; here a few recipe bytes stand for megabytes of line.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/client_harness.h"
#include "net/line_reader.h"
#include "update/check.h"

namespace {

// All lines of one input together stay below this, so one run takes a fraction of a second.
constexpr std::size_t kLineBudget = 6u << 20;

class Recipe {
 public:
  Recipe(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}

  std::uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  bool empty() const { return n_ == 0; }

  // Small values exactly (so limits like 127, 128, 129 are hit on purpose), then powers of
  // two up to 2^20 with an offset, clamped to `max`.
  std::size_t amount(std::size_t max) {
    std::uint8_t b = byte();
    std::size_t v = b < 192 ? b : (std::size_t{1} << (8 + (b - 192) % 13)) + byte() * 7u;
    return v < max ? v : max;
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

// Text pieces: plain letters, blanks for the log's word wrap, multi-byte letters, Unicode
// white space, escapes that decode to control characters, a surrogate pair.
constexpr std::array<std::string_view, 10> kPieces = {
    "a",   " ",       "\xC3\xA4",     "\xF0\x9D\x84\x9E", "ab ",
    "\\n", "\\u0000", "\xE3\x80\x80", "\\ud83d\\ude00",   "\\\""};

constexpr std::array<std::string_view, 12> kScalars = {"null",
                                                       "true",
                                                       "false",
                                                       "0",
                                                       "-1",
                                                       "9223372036854775807",
                                                       "-9223372036854775808",
                                                       "18446744073709551615",
                                                       "1e400",
                                                       "-0.0",
                                                       "104",
                                                       "\"\""};

constexpr std::array<std::string_view, 5> kEventTypes = {"\"place_card\"", "\"sixth_card\"",
                                                         "\"take_row\"", "\"other\"", "7"};

class Builder {
 public:
  Builder(Recipe& r, std::size_t budget) : r_(r), budget_(budget) {}

  std::string out;

  std::size_t room() const { return out.size() < budget_ ? budget_ - out.size() : 0; }

  // One JSON value; `levels` bounds this generator's own recursion, not the nesting it writes.
  void value(int levels) {
    std::uint8_t kind = levels > 0 ? r_.byte() % 12 : r_.byte() % 6;
    switch (kind) {
      case 0:
      case 1:
        out += kScalars[r_.byte() % kScalars.size()];
        break;
      case 2:
        out += std::to_string(static_cast<std::int64_t>(r_.byte()) - 2);
        break;
      case 3:
        text(r_.amount(room()));
        break;
      case 4:
        out += "\"P";
        out += std::to_string(r_.byte());
        out += '"';
        break;
      case 5:
        out += " \" -12 \"";
        break;
      case 6:
        deep(levels);
        break;
      case 7:
      case 8:
        wide(levels);
        break;
      case 9:
        events(levels);
        break;
      case 10: {
        out += '[';
        int n = r_.byte() % 6;
        for (int i = 0; i < n; ++i) {
          if (i) out += ',';
          value(levels - 1);
        }
        out += ']';
        break;
      }
      default:
        sequence(r_.amount(room() / 8));
        break;
    }
  }

  // A text of about `len` bytes made of one repeated piece.
  void text(std::size_t len) {
    std::string_view piece = kPieces[r_.byte() % kPieces.size()];
    out += '"';
    for (std::size_t k = 0; k < len && room() > piece.size(); k += piece.size()) out += piece;
    out += '"';
  }

  // Lists, objects or both alternating, `depth` levels around one inner value.
  void deep(int levels) {
    std::size_t depth = r_.amount(room() / 8);
    std::uint8_t style = r_.byte() % 3;
    std::string_view open[] = {"[", "{\"names\":", "[{\"k\":"};
    std::string_view close[] = {"]", "}", "}]"};
    for (std::size_t i = 0; i < depth; ++i) out += open[style];
    value(levels - 1);
    for (std::size_t i = 0; i < depth; ++i) out += close[style];
  }

  // A list (or an object) of `count` copies of one value.
  void wide(int levels) {
    bool object = r_.byte() & 1;
    std::size_t at = out.size();
    value(levels - 1);
    std::string element = out.substr(at);
    out.resize(at);
    std::size_t count = r_.amount(room() / (element.size() + 12));
    out += object ? '{' : '[';
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += ',';
      if (object) out += "\"k" + std::to_string(i) + "\":";
      out += element;
    }
    out += object ? '}' : ']';
  }

  // 0, 1, 2, ...: seat ids that the events' player ids can name.
  void sequence(std::size_t count) {
    out += '[';
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += ',';
      out += std::to_string(i);
    }
    out += ']';
  }

  // A list of events whose player ids run through the seats, every other field shaped.
  void events(int levels) {
    std::string_view type = kEventTypes[r_.byte() % kEventTypes.size()];
    std::size_t at = out.size();
    value(levels - 1);
    std::string card = out.substr(at);
    out.resize(at);
    std::size_t count = r_.amount(room() / (card.size() + 64));
    out += '[';
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += ',';
      out += "{\"type\":";
      out += type;
      out += ",\"player_id\":" + std::to_string(i % 12) + ",\"card\":";
      out += card;
      out += ",\"taken_bullheads\":";
      out += card;
      out += '}';
    }
    out += ']';
  }

  // One message: the type and each of the fields it may carry, absent, plain or shaped.
  void message() {
    static constexpr std::array<std::string_view, 5> kTypes = {"state", "events", "game_over",
                                                               "ack", "hello"};
    static constexpr std::array<std::string_view, 15> kFields = {
        "round",         "you_index",   "names",       "seat_ids",      "ready",
        "hand",          "rows",        "waiting_for", "waiting_names", "scores",
        "round_history", "game_active", "events",      "token",         "max_rounds"};
    out += "{\"type\":\"";
    out += kTypes[r_.byte() % kTypes.size()];
    out += '"';
    for (std::string_view f : kFields) {
      std::uint8_t b = r_.byte();
      if (b % 3 == 0) continue;
      out += ",\"";
      out += f;
      out += "\":";
      if (b % 3 == 1) {
        sequence(b % 11);
      } else {
        value(3);
      }
    }
    out += '}';
  }

 private:
  Recipe& r_;
  std::size_t budget_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taluvo;
  Recipe recipe(data, size);
  const bool version_document = recipe.byte() % 4 == 0;
  // A version document larger than the update check's download cap never reaches the reader.
  Builder b(recipe, version_document ? kMaxVersionDocumentBytes - 64 : kLineBudget);
  if (version_document) {
    b.out += "{\"version\":";
    b.value(3);
    b.out += ",\"notes\":";
    b.value(3);
    b.out += ",\"zip\":";
    b.value(3);
    b.out += '}';
    if (b.out.size() > kMaxVersionDocumentBytes) return 0;
    UpdateCheckResult r = read_version_document(b.out, "https://h/b.zip", "0.0.14");
    if (r.zip_url.empty()) std::abort();
    return 0;
  }
  for (int i = 0; i < 4 && !recipe.empty(); ++i) {
    b.message();
    b.out += '\n';
  }
  fuzz::Session s;
  fuzz::run_stream(s, b.out, 1 << 16, kMaxLineBytes, [&] { fuzz::check_frame_inputs(s); });
  return 0;
}
