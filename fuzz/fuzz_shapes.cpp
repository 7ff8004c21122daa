// Server lines and version documents of extreme shapes, built from a short recipe: nesting
// hundreds of thousands of levels deep in any field, lists of a hundred thousand names or
// events, texts of most of a line, and long texts named many times over (a name waited for,
// readied, scored and logged by every entry of long lists), whose product is what a careless
// client builds. Byte mutation alone never gets there, since libFuzzer keeps inputs short;
// here a few recipe bytes stand for a whole line. After each line a whole frame is composed
// and the glyphs it hands the font engine are counted against a budget.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/client_harness.h"
#include "net/line_reader.h"
#include "update/check.h"

namespace {

// Each line stays just under the receiver's limit, so it is handled, not dropped.
constexpr std::size_t kLineBudget = taluvo::kMaxLineBytes - 1024;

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

  // A long text named many times: a few names of one long text, and lists that name them by
  // seat, by id or again by text in every field that is drawn from them. The line is the sum
  // of the two sizes; what a careless client builds from it is their product.
  void products() {
    std::string_view piece = kPieces[r_.byte() % kPieces.size()];
    std::string text;
    const std::size_t len = r_.amount(room() / 2);
    for (std::size_t k = 0; k < len && text.size() + piece.size() < room() / 2; k += piece.size())
      text += piece;
    // One long name or many: each ends in its seat, so no two measure alike.
    const std::size_t names = 1 + r_.amount(room() / 2 / (text.size() + 12));
    const std::string name = "\"" + text + "\"";
    const std::uint8_t kind = r_.byte() % 3;
    out += kind == 0   ? R"({"type":"game_over")"
           : kind == 1 ? R"({"type":"events")"
                       : R"({"type":"state")";
    out += R"(,"round":1,"game_active":true,"names":[)";
    for (std::size_t i = 0; i < names; ++i) {
      out += (i ? ",\"" : "\"") + text + std::to_string(i) + "\"";
    }
    out += R"(],"seat_ids":)";
    sequence(names);
    // What is left is shared by the referring lists; each entry costs a few bytes.
    const std::size_t refs = r_.amount(room() / 64);
    auto list = [&](std::string_view key, auto entry) {
      out += ",\"";
      out += key;
      out += "\":[";
      for (std::size_t j = 0; j < refs; ++j) {
        if (j) out += ',';
        entry(j);
      }
      out += ']';
    };
    auto seat = [&](std::size_t j) { out += std::to_string(j % names); };
    list("waiting_for", seat);
    list("ready", [&](std::size_t) { out += "true"; });
    list("scores", seat);
    list("hand", [&](std::size_t j) { out += std::to_string(104 - j % 104); });
    out += R"(,"waiting_names":[],"rows":[)";
    for (int r = 0; r < 4; ++r) {
      if (r) out += ',';
      out += '[';
      for (std::size_t j = 0; j < refs / 8; ++j) out += (j ? "," : "") + std::to_string(j % 104);
      out += ']';
    }
    out += ']';
    list("round_history", [&](std::size_t j) {
      out += '[';
      seat(j);
      out += ']';
    });
    // The events name the long names by id; a few carry the long text as their card.
    const std::size_t events = std::min<std::size_t>(refs, 1 + r_.amount(64));
    out += R"(,"events":[)";
    for (std::size_t j = 0; j < events; ++j) {
      if (j) out += ',';
      out += R"({"type":"take_row","player_id":)" + std::to_string(j % names) + R"(,"card":)";
      out += j % 5 == 0 && out.size() + name.size() < budget_ ? name : std::to_string(j);
      out += R"(,"taken_bullheads":3})";
    }
    out += "]}";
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
  std::string stream;
  for (int i = 0; i < 4 && !recipe.empty(); ++i) {
    Builder line(recipe, kLineBudget);
    if (recipe.byte() % 3 == 0) {
      line.products();
    } else {
      line.message();
    }
    stream += line.out;
    stream += '\n';
  }
  fuzz::Session s;
  fuzz::run_stream(s, stream, 1 << 16, kMaxLineBytes, [&] {
    fuzz::check_frame_inputs(s);
    fuzz::check_frame_work(s);
  });
  return 0;
}
