/*
 * Queues and replaces the pieces an Outbox holds. `push` and `push_pong` keep `queued_` equal to
 * the bytes of every entry. `popped_`, advanced by `written`, lets `push_pong` find its waiting
 * pong by position.
 */
#include "server/outbox.h"

namespace taluvo::server {

bool Outbox::push(std::shared_ptr<const std::string> line, bool state, std::size_t framing) {
  // When the last state is the only line and has begun to go out, the new state is queued behind
  // it instead.
  bool replace = state && blocked_ && !lines_.empty() && lines_.back().state &&
                 !(lines_.size() == 1 && front_sent_ > 0);
  if (replace) {
    queued_ -= lines_.back().line->size();
    lines_.back().line = std::move(line);
    lines_.back().framing = framing;
  } else {
    lines_.push_back({std::move(line), state, framing});
  }
  queued_ += lines_.back().line->size();
  return within_limit();
}

bool Outbox::push_pong(std::shared_ptr<const std::string> frame) {
  // Once `popped_` has moved past `pong_`, that pong is written and gone, so a new one is queued.
  if (pong_ && *pong_ >= popped_) {
    std::size_t at = static_cast<std::size_t>(*pong_ - popped_);
    // A front pong with bytes already written is kept, or a different frame's rest would follow
    // the part sent.
    if (at > 0 || front_sent_ == 0) {
      Line& waiting = lines_[at];
      queued_ += frame->size();
      queued_ -= waiting.line->size();
      waiting.framing = frame->size();
      waiting.line = std::move(frame);
      return within_limit();
    }
  }
  pong_ = popped_ + lines_.size();
  std::size_t size = frame->size();
  lines_.push_back({std::move(frame), false, size});
  queued_ += size;
  return within_limit();
}

std::size_t Outbox::pieces(std::string_view* out, std::size_t max) const {
  std::size_t count = 0;
  for (auto it = lines_.begin(); it != lines_.end() && count < max; ++it, ++count) {
    out[count] = std::string_view(*it->line).substr(count == 0 ? front_sent_ : 0);
  }
  return count;
}

}  // namespace taluvo::server
