#pragma once
// The line grammar of the game's stream, once for both sides: bytes go in as they arrive, whole
// lines come out. LF, CRLF and a lone CR end a line; text left at the end of the stream is a
// last line. A line longer than the cap is reported as too long and never held: at most the cap
// is buffered. The server feeds it from its event loop, the client's LineReader from a socket.
#include <cstddef>
#include <string>
#include <string_view>

namespace taluvo {

class LineSplitter {
 public:
  enum class Kind { Line, TooLong };

  explicit LineSplitter(std::size_t max_line) : max_line_(max_line) {}

  // Calls on(kind, line) for every line that `data` completes, at most `max_lines` times;
  // `line` is empty when too long. Returns how much of `data` it took: the rest is for later.
  template <typename On>
  std::size_t feed(std::string_view data, std::size_t max_lines, On&& on);
  // The stream has ended: what is left of a line counts as one.
  template <typename On>
  void finish(On&& on);

  std::size_t buffered() const { return partial_.size(); }
  std::size_t capacity() const { return partial_.capacity(); }

 private:
  std::size_t max_line_;
  std::string partial_;      // the start of the current line, at most max_line_ bytes
  bool skip_lf_ = false;     // the last line ended in CR: a following LF belongs to it
  bool discarding_ = false;  // inside an over-long line
};

template <typename On>
std::size_t LineSplitter::feed(std::string_view data, std::size_t max_lines, On&& on) {
  const std::size_t size = data.size();
  for (std::size_t lines = 0; !data.empty() && lines < max_lines;) {
    if (skip_lf_) {
      skip_lf_ = false;
      if (data.front() == '\n') data.remove_prefix(1);
      continue;
    }
    std::size_t end = data.find_first_of("\r\n");
    std::string_view piece = data.substr(0, end);
    bool too_long = discarding_ || partial_.size() + piece.size() > max_line_;
    if (end == std::string_view::npos) {
      if (too_long) {
        discarding_ = true;
        partial_.clear();
      } else {
        partial_.append(piece);
      }
      return size;
    }
    if (too_long) {
      on(Kind::TooLong, std::string_view());
    } else if (partial_.empty()) {
      on(Kind::Line, piece);
    } else {
      partial_.append(piece);
      on(Kind::Line, std::string_view(partial_));
    }
    partial_.clear();
    discarding_ = false;
    skip_lf_ = data[end] == '\r';
    data.remove_prefix(end + 1);
    ++lines;
  }
  return size - data.size();
}

template <typename On>
void LineSplitter::finish(On&& on) {
  if (discarding_) {
    on(Kind::TooLong, std::string_view());
  } else if (!partial_.empty()) {
    on(Kind::Line, std::string_view(partial_));
  }
  partial_.clear();
  discarding_ = false;
  skip_lf_ = false;
}

}  // namespace taluvo
