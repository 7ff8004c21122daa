#include "net/line_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace taluvo {
namespace {
constexpr std::size_t kChunk = 64 * 1024;
}

LineReader::LineReader(ReadFn read, std::size_t max_line)
    : read_(std::move(read)), max_line_(max_line) {}

bool LineReader::fill() {
  // Drop consumed bytes before growing the buffer.
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  // Reads land in a scratch buffer of their own and only what arrived is appended, so a peer
  // that sends a byte at a time costs a byte's work per read, not a chunk's.
  if (!chunk_) chunk_.reset(new char[kChunk]);  // left uninitialised: every read fills it
  ssize_t n = read_(chunk_.get(), kChunk);
  if (n > 0) {
    buf_.append(chunk_.get(), static_cast<std::size_t>(std::min<ssize_t>(n, kChunk)));
    return true;
  }
  final_ = n == 0 ? Status::End : Status::Error;
  return false;
}

LineReader::Status LineReader::next(std::string& line) {
  if (final_ != Status::Line) return final_;
  for (;;) {
    if (skip_lf_ && pos_ < buf_.size()) {
      if (buf_[pos_] == '\n') ++pos_;
      skip_lf_ = false;
    }
    const char* begin = buf_.data() + pos_;
    std::size_t avail = buf_.size() - pos_;
    std::size_t i = scanned_;
    while (i < avail && begin[i] != '\n' && begin[i] != '\r') ++i;
    if (i < avail) {
      bool too_long = discarding_ || i > max_line_;
      if (!too_long) line.assign(begin, i);
      skip_lf_ = begin[i] == '\r';
      pos_ += i + 1;
      scanned_ = 0;
      discarding_ = false;
      return too_long ? Status::TooLong : Status::Line;
    }
    scanned_ = avail;
    if (scanned_ > max_line_) {
      // Forget what we have of this line; only its end matters now.
      discarding_ = true;
      pos_ = buf_.size();
      scanned_ = 0;
    }
    if (!fill()) {
      bool pending = buf_.size() > pos_;
      if (final_ == Status::End && (pending || discarding_)) {
        bool too_long = discarding_ || buf_.size() - pos_ > max_line_;
        if (!too_long) line.assign(buf_, pos_, std::string::npos);
        pos_ = buf_.size();
        discarding_ = false;
        scanned_ = 0;
        return too_long ? Status::TooLong : Status::Line;
      }
      return final_;
    }
  }
}

}  // namespace taluvo
