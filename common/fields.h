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

// Display text of a value: a text as it stands, an integer in decimal, anything else as
// compact JSON. Never throws, also for texts holding invalid UTF-8.
std::string display_text(const json& v);

inline std::int64_t int_or(const json& obj, std::string_view key, std::int64_t fallback) {
  return as_int(field(obj, key)).value_or(fallback);
}

}  // namespace taluvo
