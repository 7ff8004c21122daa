#pragma once
// What waits to be sent to one client, in order, without the socket: the server asks for the
// pieces to write and reports how many bytes the kernel took.
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace taluvo::server {

class Outbox {
 public:
  // Bytes waiting beyond `limit` mean the client is not reading: it is then dropped.
  explicit Outbox(std::size_t limit) : limit_(limit) {}

  // Queues a line (with its line feed); false once more than the limit waits. While the peer
  // is blocked, a newer state replaces an older one that has not started going out, so a client
  // that lags gets the latest table instead of a growing backlog. The first `framing` bytes
  // wrap the line for the wire and are not part of the line itself; bytes that are all
  // framing (framing == size) are never reported as a line.
  bool push(std::shared_ptr<const std::string> line, bool state, std::size_t framing = 0);

  // Up to `max` pieces of what waits, the first one less what is already written.
  std::size_t pieces(std::string_view* out, std::size_t max) const;

  // Takes `n` written bytes off the front; `on_line` gets each line (without its line feed)
  // once it is written whole.
  template <typename OnLine>
  void written(std::size_t n, OnLine on_line) {
    while (n > 0 && !lines_.empty()) {
      const std::string& line = *lines_.front().line;
      std::size_t rest = line.size() - front_sent_;
      if (n < rest) {
        front_sent_ += n;
        return;
      }
      n -= rest;
      std::size_t framing = lines_.front().framing;
      if (line.size() > framing) {
        on_line(std::string_view(line).substr(framing, line.size() - framing - 1));
      }
      queued_ -= line.size();
      front_sent_ = 0;
      lines_.pop_front();
    }
  }

  bool empty() const { return lines_.empty(); }
  // Part of the first piece is written: anything else sent now would land inside it.
  bool mid_piece() const { return front_sent_ > 0; }
  std::size_t queued() const { return queued_; }
  std::size_t lines() const { return lines_.size(); }
  // The kernel took no more the last time: the peer is not reading.
  bool blocked() const { return blocked_; }
  void set_blocked(bool blocked) { blocked_ = blocked; }

 private:
  struct Line {
    std::shared_ptr<const std::string> line;
    bool state;
    std::size_t framing;
  };
  std::size_t limit_;
  std::deque<Line> lines_;
  std::size_t front_sent_ = 0;  // bytes of the first line already written
  std::size_t queued_ = 0;
  bool blocked_ = false;
};

}  // namespace taluvo::server
