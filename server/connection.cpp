#include "server/connection.h"

#include <algorithm>

namespace taluvo::server {
namespace {

// What was refused over the rate is reported at most this often.
constexpr std::int64_t kReportEveryMs = 1'000;

}  // namespace

Connection::Connection(ConnId id, sys::Socket socket, std::string key,
                       std::unique_ptr<Transport> transport, const ConnectionLimits& limits,
                       std::int64_t now)
    : id(id),
      socket(socket),
      key(std::move(key)),
      transport(std::move(transport)),
      outbox(limits.outbox_limit, kPieceCost),
      rate(limits.lines_per_second),
      ping_rate(limits.lines_per_second),
      since_ms(now),
      hello_timeout_ms(limits.hello_timeout_ms),
      progress_ms(now) {}

Connection::~Connection() {
  sys::close_socket(socket);
}

std::optional<std::int64_t> Connection::due() const {
  std::optional<std::int64_t> due;
  auto at = [&](std::int64_t t) { due = due ? std::min(*due, t) : t; };
  if (close_when_sent) {
    at(progress_ms + hello_timeout_ms);
  } else if (!greeted) {
    at(since_ms + hello_timeout_ms);
  }
  if (refused_lines + refused_pings > 0) at(first_refused_ms + kReportEveryMs);
  if (paused_until) at(*paused_until);
  return due;
}

// Watchers are never due: the honest client says nothing while it watches, so silence tells
// nothing; they make room only when the server is full. An answer has as long again from the
// last time it moved: a page of a few megabytes may take a while, but a peer that stops reading
// it goes.
Due Connection::check(std::int64_t now, std::vector<std::string>& notes) {
  if (refused_lines + refused_pings > 0 && now >= first_refused_ms + kReportEveryMs) {
    refused_notes(notes);
  }
  if (paused_until && now >= *paused_until) paused_until.reset();
  if (close_when_sent)
    return now >= progress_ms + hello_timeout_ms ? Due::AnswerStalled : Due::Nothing;
  if (!greeted && now >= since_ms + hello_timeout_ms) return Due::Silent;
  return Due::Nothing;
}

bool Connection::refuse(std::uint64_t lines, std::uint64_t pings, std::int64_t now) {
  if (lines + pings == 0) return false;
  bool first = refused_lines + refused_pings == 0;
  refused_lines += lines;
  refused_pings += pings;
  if (first) first_refused_ms = now;
  return first;
}

void Connection::refused_notes(std::vector<std::string>& notes) {
  if (refused_lines > 0) {
    notes.push_back("ignored " + std::to_string(refused_lines) + " lines over the rate limit");
  }
  if (refused_pings > 0) {
    notes.push_back("ignored " + std::to_string(refused_pings) + " pings over the rate limit");
  }
  refused_lines = refused_pings = 0;
}

std::size_t Connection::allow_pings(std::size_t pings, std::int64_t now) {
  std::size_t allowed = 0;
  while (allowed < pings && ping_rate.allow(now)) ++allowed;
  return allowed;
}

bool Connection::pause_if_over_rate(std::int64_t now) {
  std::int64_t ready = std::max(rate.ready_ms(now), ping_rate.ready_ms(now));
  if (ready <= now || paused_until) return false;
  paused_until = ready;
  return true;
}

void Connection::let_go(char* buf, std::size_t size) {
  if (!outbox.mid_piece()) {
    std::string bye = transport->goodbye();
    if (!bye.empty()) sys::send_now(socket, bye);
  }
  sys::read_away(socket, buf, size, 4);
}

}  // namespace taluvo::server
