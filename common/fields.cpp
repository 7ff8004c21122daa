#include "common/fields.h"

#include <limits>
#include <utility>
#include <vector>

#include "common/text.h"

namespace taluvo {
namespace {
const json kNull;
const json::array_t kEmptyList;
}  // namespace

const json& field(const json& obj, std::string_view key) {
  if (!obj.is_object()) return kNull;
  const auto& members = obj.get_ref<const json::object_t&>();
  auto it = members.find(std::string(key));
  return it == members.end() ? kNull : it->second;
}

std::optional<std::int64_t> as_int(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    return v.get_ref<const json::number_integer_t&>();
  }
  if (v.is_number_unsigned()) {
    auto u = v.get_ref<const json::number_unsigned_t&>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> as_text(const json& v) {
  if (!v.is_string()) return std::nullopt;
  return std::string_view(v.get_ref<const json::string_t&>());
}

const json::array_t& as_list(const json& v) {
  return v.is_array() ? v.get_ref<const json::array_t&>() : kEmptyList;
}

bool truthy(const json& v) {
  switch (v.type()) {
    case json::value_t::boolean:
      return v.get_ref<const json::boolean_t&>();
    case json::value_t::number_integer:
      return v.get_ref<const json::number_integer_t&>() != 0;
    case json::value_t::number_unsigned:
      return v.get_ref<const json::number_unsigned_t&>() != 0;
    case json::value_t::number_float:
      return v.get_ref<const json::number_float_t&>() != 0.0;
    case json::value_t::string:
      return !v.get_ref<const json::string_t&>().empty();
    case json::value_t::array:
    case json::value_t::object:
      return !v.empty();
    default:
      return false;
  }
}

const json& at_index(const json::array_t& list, std::int64_t index) {
  if (index < 0 || static_cast<std::uint64_t>(index) >= list.size()) return kNull;
  return list[static_cast<std::size_t>(index)];
}

bool nesting_exceeds(std::string_view json_text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    char c = json_text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the text
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

namespace {

void append_scalar(std::string& out, const json& v) {
  out += v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Compact JSON as dump() writes it, but walked with a stack of its own and stopped once
// `max_bytes` are written, so a list of a million entries costs what is shown of it.
std::string bounded_dump(const json& v, std::size_t max_bytes) {
  std::string out;
  std::vector<std::pair<const json*, json::const_iterator>> open;
  auto start = [&](const json& value) {
    if (value.is_array() || value.is_object()) {
      out += value.is_array() ? '[' : '{';
      open.emplace_back(&value, value.cbegin());
    } else {
      append_scalar(out, value);
    }
  };
  start(v);
  while (!open.empty() && out.size() < max_bytes) {
    auto& [container, it] = open.back();
    if (it == container->cend()) {
      out += container->is_array() ? ']' : '}';
      open.pop_back();
      continue;
    }
    if (it != container->cbegin()) out += ',';
    if (container->is_object()) {
      // A member name is never longer on screen than a text.
      append_scalar(out, json(std::string(first_code_points(it.key(), kMaxTextCodePoints))));
      out += ':';
    }
    const json& child = *it;
    ++it;
    start(child);  // may grow `open`: nothing of the entry above is used after this
  }
  return out;
}

}  // namespace

std::string display_text(const json& v) {
  if (auto t = as_text(v)) return std::string(first_code_points(*t, kMaxTextCodePoints));
  if (auto i = as_int(v)) return std::to_string(*i);
  try {
    // Four bytes per code point at most, and the dump is valid UTF-8 (invalid bytes replaced).
    std::string out = bounded_dump(v, 4 * kMaxTextCodePoints);
    out.resize(first_code_points(out, kMaxTextCodePoints).size());
    return out;
  } catch (const json::exception&) {
    return {};
  }
}

std::string shown_text(const json& v) {
  if (v.is_null()) return {};
  return display_text(v);
}

void bound_texts(json& v) {
  std::vector<json*> pending{&v};
  while (!pending.empty()) {
    json* value = pending.back();
    pending.pop_back();
    if (value->is_string()) {
      auto& text = value->get_ref<json::string_t&>();
      // Fewer bytes than the limit in code points: nothing to count.
      if (text.size() > kMaxTextCodePoints) {
        text.resize(first_code_points(text, kMaxTextCodePoints).size());
      }
    } else if (value->is_array() || value->is_object()) {
      for (json& child : *value) pending.push_back(&child);
    }
  }
}

}  // namespace taluvo
