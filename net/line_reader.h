#pragma once
// Blocking line reads over any byte source, with the line grammar of net/line_splitter.h: LF,
// CRLF and a lone CR end a line; text left at the end of the stream is a last line. Lines longer
// than the cap are discarded while they stream in.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "net/line_splitter.h"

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
  std::size_t buffer_capacity() const;

 private:
  ReadFn read_;
  LineSplitter splitter_;
  std::unique_ptr<char[]> chunk_;  // what one read fills
  std::size_t begin_ = 0;          // the part of the chunk the splitter has not taken yet
  std::size_t end_ = 0;
  Status final_ = Status::Line;
};

}  // namespace taluvo
