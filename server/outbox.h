#pragma once
// What waits to be sent to one client, in order, without the socket: the server asks for the
// pieces to write and reports how many bytes the kernel took.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace taluvo::server {

// What one queued piece costs beyond its bytes (its slot, its shared buffer's control block and
// header): a flood of tiny pieces must count for what it really holds.
inline constexpr std::size_t kPieceCost = 128;

class Outbox {
 public:
  // More than `limit` waiting means the client is not reading: it is then dropped. Each piece
  // counts `piece_cost` besides its bytes.
  explicit Outbox(std::size_t limit, std::size_t piece_cost = 0)
      : limit_(limit), piece_cost_(piece_cost) {}

  // Queues a line (with its line feed); false once more than the limit waits. While the peer
  // is blocked, a newer state replaces an older one that has not started going out, so a client
  // that lags gets the latest table instead of a growing backlog. The first `framing` bytes
  // wrap the line for the wire and are not part of the line itself; bytes that are all
  // framing (framing == size) are never reported as a line.
  bool push(std::shared_ptr<const std::string> line, bool state, std::size_t framing = 0);
  // Queues an answer to a ping, which is never reported as a line. Only the newest counts: it
  // replaces one still waiting whole, so a peer that pings and never reads holds one at most.
  bool push_pong(std::shared_ptr<const std::string> frame);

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
      ++popped_;
    }
  }

  bool empty() const { return lines_.empty(); }
  // Part of the first piece is written: anything else sent now would land inside it.
  bool mid_piece() const { return front_sent_ > 0; }
  // Bytes waiting.
  std::size_t queued() const { return queued_; }
  // What the waiting pieces cost, as the limit counts it.
  std::size_t cost() const { return queued_ + lines_.size() * piece_cost_; }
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
  bool within_limit() const { return cost() <= limit_; }

  std::size_t limit_;
  std::size_t piece_cost_;
  std::deque<Line> lines_;
  std::size_t front_sent_ = 0;  // bytes of the first line already written
  std::size_t queued_ = 0;
  bool blocked_ = false;
  std::uint64_t popped_ = 0;           // pieces written whole so far
  std::optional<std::uint64_t> pong_;  // the waiting pong, counted as popped_ + its place
};

}  // namespace taluvo::server
