#pragma once
// Line framing of the incoming stream: LF, CRLF and a lone CR end a line; text left at the end
// of the stream is a last line. Lines longer than the cap are discarded while they stream in.
#include <sys/types.h>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace taluvo {

// A state of ten players with a whole game's history is a few KiB: no honest message comes near
// this. A longer line is skipped whole without ever being held.
inline constexpr std::size_t kMaxLineBytes = 1u << 20;

class LineReader {
 public:
  // Reads up to n bytes into buf: > 0 bytes read, 0 end of stream, < 0 failure.
  using ReadFn = std::function<ssize_t(char* buf, std::size_t n)>;

  enum class Status { Line, TooLong, End, Error };

  explicit LineReader(ReadFn read, std::size_t max_line = kMaxLineBytes);

  // The next line without its line end. After End or Error every call returns the same.
  Status next(std::string& line);

  // Bytes reserved for buffering; bounded by the cap whatever the stream holds.
  std::size_t buffer_capacity() const { return buf_.capacity(); }

 private:
  bool fill();  // false at end of stream or failure (status_ says which)

  ReadFn read_;
  std::size_t max_line_;
  std::unique_ptr<char[]> chunk_;  // what one read fills
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t scanned_ = 0;  // bytes after pos_ already known to hold no line end
  bool skip_lf_ = false;     // the previous line ended in CR: a following LF belongs to it
  bool discarding_ = false;  // inside an over-long line
  Status final_ = Status::Line;
};

}  // namespace taluvo
