#pragma once
// Total readers for fields of messages from outside: an absent field, or one of another JSON
// type, gives the default; nothing here throws.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace taluvo {

using json = nlohmann::json;

// The member `key` of `obj`, or a null value when obj is not an object or lacks it.
const json& field(const json& obj, std::string_view key);

// Integers only (not booleans, not floats); unsigned values above INT64_MAX do not count.
std::optional<std::int64_t> as_int(const json& v);

// Texts only.
std::optional<std::string_view> as_text(const json& v);

// Lists only; anything else reads as an empty list.
const json::array_t& as_list(const json& v);

// Truth as a dynamic language sees it: false, null, 0, 0.0, "", [] and {} are false.
bool truthy(const json& v);

// The entry at a signed index, or null when the index lies outside the list.
const json& at_index(const json::array_t& list, std::int64_t index);

// The most code points a value is ever shown with. A line of this many glyphs runs past the
// right edge of every window size at every font size the client uses, so nothing that could
// be seen is lost, while a long text named many times costs no more than this each time.
inline constexpr std::size_t kMaxTextCodePoints = 256;

// Display text of a value: a text as it stands, an integer in decimal, anything else as
// compact JSON; cut after kMaxTextCodePoints code points. Never throws, also for texts holding
// invalid UTF-8, and walks no more of a large list or object than it shows.
std::string display_text(const json& v);

// How a value reads on screen: display_text, except that null is the empty text (it names
// nothing), so that an unexpected type still shows what arrived.
std::string shown_text(const json& v);

// Cuts every text inside `v` (list entries and member values, not member names) to
// kMaxTextCodePoints code points, once, as a message arrives. One pass, no recursion.
void bound_texts(json& v);

// Deepest nesting of lists and objects that a message from outside may have. Copying,
// comparing and formatting a value recurse once per level, so deeper input is refused whole.
inline constexpr std::size_t kMaxJsonNesting = 128;

// Whether the JSON text nests lists and objects deeper than `limit`. Exact for valid JSON; for
// anything else the answer does not matter, since the parser refuses it anyway. One pass, no
// recursion, no allocation.
bool nesting_exceeds(std::string_view json_text, std::size_t limit);

inline std::int64_t int_or(const json& obj, std::string_view key, std::int64_t fallback) {
  return as_int(field(obj, key)).value_or(fallback);
}

}  // namespace taluvo
