#include "net/line_reader.h"

#include <optional>
#include <string_view>

namespace taluvo {
namespace {
constexpr std::size_t kChunk = 64 * 1024;
}

LineReader::LineReader(ReadFn read, std::size_t max_line)
    : read_(std::move(read)), splitter_(max_line) {}

std::size_t LineReader::buffer_capacity() const {
  return splitter_.capacity() + (chunk_ ? kChunk : 0);
}

LineReader::Status LineReader::next(std::string& line) {
  if (final_ != Status::Line) return final_;
  std::optional<Status> got;
  auto on = [&](LineSplitter::Kind kind, std::string_view text) {
    if (kind == LineSplitter::Kind::Line) line.assign(text);
    got = kind == LineSplitter::Kind::Line ? Status::Line : Status::TooLong;
  };
  for (;;) {
    if (begin_ < end_) {
      begin_ += splitter_.feed(std::string_view(chunk_.get() + begin_, end_ - begin_), 1, on);
      if (got) return *got;
    }
    // Reads land in a scratch buffer of their own and the splitter keeps only an unfinished
    // line, so a peer that sends a byte at a time costs a byte's work per read.
    if (!chunk_) chunk_.reset(new char[kChunk]);  // left uninitialised: every read fills it
    ssize_t n = read_(chunk_.get(), kChunk);
    if (n > 0) {
      begin_ = 0;
      end_ = std::min(static_cast<std::size_t>(n), kChunk);
      continue;
    }
    final_ = n == 0 ? Status::End : Status::Error;
    if (final_ == Status::End) {
      splitter_.finish(on);
      if (got) return *got;
    }
    return final_;
  }
}

}  // namespace taluvo
