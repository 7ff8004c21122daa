#pragma once
// One peer as the event loop holds it: its socket and transport, what waits to go out, its
// rates, and the times that concern it. When it may be read from and when it is next due follow
// from these alone.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/outbox.h"
#include "server/rate.h"
#include "server/server_sys.h"
#include "server/transport.h"

namespace taluvo::server {

using ConnId = std::uint64_t;

struct ConnectionLimits {
  std::size_t outbox_limit = 1u << 20;
  int lines_per_second = 10;
  // Until it says hello (or asks), and while its answer moves, at most this long.
  std::int64_t hello_timeout_ms = 10'000;
};

// What has come due for a connection.
enum class Due { Nothing, AnswerStalled, Silent };

struct Connection {
  Connection(ConnId id, sys::Socket socket, std::string key, std::unique_ptr<Transport> transport,
             const ConnectionLimits& limits, std::int64_t now);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Whether the poller should wait to read from it: not while the peer cannot take what it is
  // sent, while its transport keeps bytes to work through, or while it is over its rate.
  bool wants_read() const {
    return !peer_ended && !outbox.blocked() && !transport->pending() && !paused_until;
  }
  bool wants_write() const { return outbox.blocked(); }

  // The next time something about it is due: the end of its time to say hello (or to ask), of
  // its answer's time to move, the report of what was refused over the rate, or the end of a
  // pause.
  std::optional<std::int64_t> due() const;
  // What is due at `now`; a pause that ended is lifted and refusals are handed to `notes`.
  Due check(std::int64_t now, std::vector<std::string>& notes);

  // Counts lines and pings refused over the rate; true when they are the first since the last
  // report, which is then due.
  bool refuse(std::uint64_t lines, std::uint64_t pings, std::int64_t now);
  // The notes for what was refused since the last report, which they end.
  void refused_notes(std::vector<std::string>& notes);
  // How many of `pings` pass their rate; the rest are refused.
  std::size_t allow_pings(std::size_t pings, std::int64_t now);
  // Over either rate, reading pauses until it may send again; true when a pause began.
  bool pause_if_over_rate(std::int64_t now);

  // Writes what the kernel takes now: false when the connection failed. Each line written whole
  // goes to `on_line`.
  template <typename OnLine>
  bool write(std::int64_t now, OnLine on_line, std::uint64_t& sent);
  // Its transport's goodbye when the stream is between pieces, and what the peer sent read
  // away, so that the stream ends in order instead of in a reset over unread bytes.
  void let_go(char* buf, std::size_t size);

  const ConnId id;
  const sys::Socket socket;
  // Its address as the admission counts it; empty while it is yet to be learnt (behind a
  // trusted proxy), when it counts against no address.
  std::string key;
  std::unique_ptr<Transport> transport;
  // What the connection becomes once the step that asked for it is over, and its first bytes.
  std::unique_ptr<Transport> next;
  std::string next_bytes;
  Outbox outbox;
  RateLimit rate;
  RateLimit ping_rate;  // pings have their own, so that they never crowd out the lines
  const std::int64_t since_ms;
  const std::int64_t hello_timeout_ms;
  std::int64_t progress_ms;  // the last time output moved
  std::uint64_t accepted_turn = 0;
  std::uint64_t served_turn = 0;
  // Lines and pings over the rate since the last report, and when the first of them came.
  std::uint64_t refused_lines = 0;
  std::uint64_t refused_pings = 0;
  std::int64_t first_refused_ms = 0;
  // Over its rate: nothing more is read until then.
  std::optional<std::int64_t> paused_until;
  bool in_game = false;
  bool greeted = false;
  bool closing = false;
  bool close_when_sent = false;  // its answer is on the way out, and then it ends
  bool peer_ended = false;
  bool dirty = false;   // has lines to write once the current step is done
  bool reading = true;  // what the poller watches for
  bool writing = false;
};

template <typename OnLine>
bool Connection::write(std::int64_t now, OnLine on_line, std::uint64_t& sent) {
  constexpr std::size_t kMaxPieces = 64;
  while (!outbox.empty()) {
    std::string_view pieces[kMaxPieces];
    std::size_t count = outbox.pieces(pieces, kMaxPieces);
    long n = sys::send_pieces(socket, pieces, count);
    if (n == sys::kWouldBlock) {
      outbox.set_blocked(true);
      return true;
    }
    if (n < 0) return false;
    sent += static_cast<std::uint64_t>(n);
    progress_ms = now;
    outbox.written(static_cast<std::size_t>(n), on_line);
  }
  outbox.set_blocked(false);
  return true;
}

}  // namespace taluvo::server
