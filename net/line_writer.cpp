#include "net/line_writer.h"

namespace taluvo {
namespace {

void write_value(const ordered_json& v, std::string& out) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : v.items()) {
      if (!first) out += ", ";
      first = false;
      out += ordered_json(key).dump(-1, ' ', true, ordered_json::error_handler_t::replace);
      out += ": ";
      write_value(member, out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : v) {
      if (!first) out += ", ";
      first = false;
      write_value(element, out);
    }
    out += ']';
  } else {
    // Scalars: nlohmann escapes with ensure_ascii exactly as the protocol wants (lowercase
    // \u00f6, \u007f, surrogate pairs); invalid UTF-8 becomes U+FFFD instead of throwing.
    out += v.dump(-1, ' ', true, ordered_json::error_handler_t::replace);
  }
}

}  // namespace

std::string write_line(const ordered_json& message) {
  std::string out;
  write_value(message, out);
  out += '\n';
  return out;
}

}  // namespace taluvo
