#include "net/dispatch.h"

#include "common/fields.h"
#include "common/text.h"

namespace taluvo {

LineOutcome dispatch_line(std::string_view line, const Handlers& handlers) {
  if (!is_valid_utf8(line)) return LineOutcome::End;
  std::string_view text = trim_unicode(line);
  // Nested deeper than any real message: refused like text that is not JSON, before a value is
  // built that the handlers would copy and format level by level.
  if (nesting_exceeds(text, kMaxJsonNesting)) return LineOutcome::Skipped;
  json value;
  try {
    // Without exceptions a parse failure (also a second value after the first) is "discarded".
    value = json::parse(text.begin(), text.end(), nullptr, false);
  } catch (const json::exception&) {
    return LineOutcome::Skipped;
  }
  if (value.is_discarded()) return LineOutcome::Skipped;
  if (!value.is_object()) return LineOutcome::End;

  auto type = as_text(field(value, "type"));
  if (!type) return LineOutcome::Dispatched;
  const std::function<void(json)>* handler = nullptr;
  if (*type == "state") {
    handler = &handlers.on_state;
  } else if (*type == "game_over") {
    handler = &handlers.on_game_over;
  } else if (*type == "events") {
    handler = &handlers.on_events;
  } else if (*type == "ack") {
    handler = &handlers.on_ack;
  }
  if (handler && *handler) (*handler)(std::move(value));
  return LineOutcome::Dispatched;
}

}  // namespace taluvo
