#include "server/loop.h"

#include <algorithm>
#include <stdexcept>

#include "server/line_log.h"

namespace taluvo::server {
namespace {

// One read and a few lines per connection and turn: a peer that streams bytes or floods lines
// cannot keep the others waiting. An honest client sends one line at a time.
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kLinesPerTurn = 16;
// Timer keys: the table's, and each connection's under its id (ids start at 1).
constexpr std::uint64_t kTableTimer = 0;

}  // namespace

EventLoop::EventLoop(const ServerOptions& o, LineLog& log, Table& table, Metrics& metrics)
    : options_(o),
      limits_{o.outbox_limit, o.lines_per_second, o.hello_timeout_ms},
      log_(log),
      table_(table),
      metrics_(metrics),
      started_(std::chrono::steady_clock::now()),
      read_buf_(kReadChunk),
      peers_(o.address_window_ms),
      reserve_(sys::reserve_descriptor()) {}

EventLoop::~EventLoop() {
  conns_.clear();
  for (Listener& l : listeners_) sys::close_socket(l.socket);
  if (reserve_ != sys::kNoSocket) sys::close_socket(reserve_);
}

std::string EventLoop::address(std::size_t listener) const {
  return listeners_.at(listener).address;
}

int EventLoop::port(std::size_t listener) const {
  return sys::bound_port(listeners_.at(listener).socket);
}

std::string EventLoop::bound_ip(std::size_t listener) const {
  return sys::bound_ip(listeners_.at(listener).socket);
}

std::int64_t EventLoop::clock_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               started_)
      .count();
}

Connection* EventLoop::find(ConnId id) {
  auto it = conns_.find(id);
  return it == conns_.end() ? nullptr : it->second.get();
}

// ---- what a transport reports ----

class EventLoop::Sink final : public TransportSink {
 public:
  Sink(EventLoop& loop, Connection& c) : l_(loop), c_(c) {}
  void line(std::string_view line) override { l_.on_line(c_, line); }
  void note(std::string_view text) override { l_.log_.note(c_.id, text); }
  void send(std::shared_ptr<const std::string> bytes) override {
    if (c_.closing || bytes->empty()) return;
    // All framing, never logged as a line; an answer is bounded by the page's largest file
    // instead of by the limit.
    std::size_t size = bytes->size();
    c_.outbox.push(std::move(bytes), false, size);
    l_.mark_dirty(c_);
  }
  void pong(std::shared_ptr<const std::string> frame, std::size_t pings) override {
    if (c_.closing) return;
    std::size_t allowed = c_.allow_pings(pings, l_.now_);
    l_.metrics_.rate_limited_pings += pings - allowed;
    if (c_.refuse(0, pings - allowed, l_.now_)) l_.schedule(c_);
    if (allowed == 0) return;
    c_.outbox.push_pong(std::move(frame));
    l_.mark_dirty(c_);
  }
  void close(std::string_view why) override { l_.begin_close(c_, why); }
  void close_when_sent() override {
    c_.close_when_sent = true;
    c_.progress_ms = l_.now_;
    l_.unheard_.erase(c_.id);
    l_.schedule(c_);
    if (c_.outbox.empty()) l_.begin_close(c_, {});
  }
  void upgrade(std::unique_ptr<Transport> next, std::string_view rest) override {
    c_.next = std::move(next);
    c_.next_bytes.assign(rest);
  }
  bool forwarded_for(const std::string& ip) override { return l_.forwarded_for(c_, ip); }

 private:
  EventLoop& l_;
  Connection& c_;
};

// One step of the table; what it queued goes out at once, step by step: a peer that sends many
// lines in one read must not pile up what the others are sent before they can read it.
template <typename Step>
void EventLoop::table_step(Step step) {
  try {
    step();
  } catch (const std::exception& e) {
    log_.note(0, std::string("error: ") + e.what());
  }
  timers_.set(kTableTimer, table_.next_due());
  write_dirty();
}

void EventLoop::on_line(Connection& c, std::string_view line) {
  if (c.closing) return;
  // Lines over the rate are only counted: a flood must not flood the log either.
  if (!c.rate.allow(now_)) {
    ++metrics_.rate_limited_lines;
    if (c.refuse(1, 0, now_)) schedule(c);
    return;
  }
  log_.received(c.id, line);
  table_step([&] { table_.line(c.id, line); });
  if (!c.greeted && table_.greeted(c.id)) {
    c.greeted = true;
    unheard_.erase(c.id);
    schedule(c);
  }
}

// Hands bytes (or, when empty, what it kept) to the connection's transport, and settles an
// upgrade it asked for once it is done.
void EventLoop::take(Connection& c, std::string_view bytes) {
  Sink sink(*this, c);
  c.transport->take(bytes, kLinesPerTurn, sink);
  while (c.next && !c.closing) {
    c.transport = std::move(c.next);
    std::string rest = std::move(c.next_bytes);
    if (c.transport->joins_game()) join(c);
    if (!rest.empty() && !c.closing) c.transport->take(rest, kLinesPerTurn, sink);
  }
  if (c.transport->pending() && !c.closing) backlog_.push_back(c.id);
  // A peer over its rate is not read from until it may send again: a flood waits in the
  // kernel's buffers instead of costing a read and a decoding every turn.
  if (c.pause_if_over_rate(now_)) schedule(c);
  watch(c);
}

void EventLoop::join(Connection& c) {
  if (c.in_game) return;
  c.in_game = true;
  table_step([&] { table_.joined(c.id, c.key); });
}

void EventLoop::mark_dirty(Connection& c) {
  if (!c.outbox.blocked() && !c.dirty) {
    c.dirty = true;
    dirty_.push_back(c.id);
  }
}

void EventLoop::write_dirty() {
  std::vector<ConnId> batch;
  batch.swap(dirty_);
  for (ConnId id : batch) {
    Connection* c = find(id);
    if (!c || c->closing) continue;
    c->dirty = false;
    write_out(*c);
  }
}

// What the kernel takes now; the rest waits for the socket to become writable, and meanwhile
// nothing more is read from that peer.
void EventLoop::write_out(Connection& c) {
  if (!c.write(
          now_, [&](std::string_view line) { log_.sent(c.id, line); }, metrics_.bytes_out)) {
    return begin_close(c, {});
  }
  if (c.close_when_sent) schedule(c);
  watch(c);
  if (c.close_when_sent && c.outbox.empty()) begin_close(c, {});
}

void EventLoop::watch(Connection& c) {
  if (c.closing) return;
  bool read = c.wants_read(), write = c.wants_write();
  if (read == c.reading && write == c.writing) return;
  c.reading = read;
  c.writing = write;
  poller_.change(c.socket, c.id, read, write);
}

// This turn's share of one connection: what it kept from before, or else one read.
void EventLoop::read_from(Connection& c) {
  if (c.served_turn == turn_) return;
  c.served_turn = turn_;
  if (c.transport->pending()) return take(c, {});
  if (c.peer_ended) return;
  long n = sys::receive(c.socket, read_buf_.data(), read_buf_.size());
  if (n > 0) {
    metrics_.bytes_in += static_cast<std::uint64_t>(n);
    return take(c, std::string_view(read_buf_.data(), static_cast<std::size_t>(n)));
  }
  if (n == sys::kWouldBlock) return;
  if (n < 0) return begin_close(c, {});
  c.peer_ended = true;
  Sink sink(*this, c);
  c.transport->ended(sink);
  watch(c);
}

void EventLoop::begin_close(Connection& c, std::string_view why) {
  if (c.closing) return;
  c.closing = true;
  if (!why.empty()) log_.note(c.id, why);
  closing_.push_back(c.id);
}

void EventLoop::finish_close(ConnId id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  Connection& c = *it->second;
  c.let_go(read_buf_.data(), read_buf_.size());
  poller_.remove(c.socket);
  if (!c.key.empty()) peers_.remove_open(c.key);
  unheard_.erase(id);
  timers_.cancel(id);
  std::vector<std::string> notes;
  c.refused_notes(notes);
  for (const std::string& n : notes) log_.note(id, n);
  bool in_game = c.in_game;
  conns_.erase(it);  // closes the socket
  log_.note(id, "closed");
  if (in_game) table_step([&] { table_.left(id); });
}

// Closes what this turn marked for closing (which may mark more) and writes what it queued.
void EventLoop::settle() {
  for (;;) {
    while (!closing_.empty()) {
      ConnId id = closing_.front();
      closing_.pop_front();
      finish_close(id);
    }
    write_dirty();
    if (closing_.empty() && dirty_.empty()) return;
  }
}

void EventLoop::connection_due(ConnId id) {
  Connection* c = find(id);
  if (!c || c->closing) return;
  std::vector<std::string> notes;
  Due due = c->check(now_, notes);
  for (const std::string& n : notes) log_.note(id, n);
  switch (due) {
    case Due::AnswerStalled:
      return begin_close(*c, "closed: the answer was not read in time");
    case Due::Silent:
      return begin_close(*c, c->transport->silence());
    case Due::Nothing:
      schedule(*c);
      watch(*c);
  }
}

int EventLoop::wait_ms() {
  if (!backlog_.empty()) return 0;
  std::optional<std::int64_t> next = timers_.next();
  if (!next) return -1;
  return static_cast<int>(std::clamp<std::int64_t>(*next - clock_ms(), 0, 60'000));
}

void EventLoop::run() {
  std::vector<sys::Poller::Event> events;
  std::vector<bool> can_accept(listeners_.size());
  timers_.set(kTableTimer, table_.next_due());
  while (!stop_requested_) {
    if (drain_requested_ && !draining_) begin_drain();
    if (draining_ && table_.idle()) break;
    std::string error;
    if (!poller_.wait(wait_ms(), events, error)) {
      log_.note(0, "event loop failed: " + error);
      break;
    }
    now_ = clock_ms();
    ++turn_;
    std::vector<ConnId> waiting;
    waiting.swap(backlog_);
    for (ConnId id : waiting) {
      if (Connection* c = find(id); c && !c->closing) read_from(*c);
    }
    std::fill(can_accept.begin(), can_accept.end(), false);
    bool any_accept = false;
    for (const sys::Poller::Event& e : events) {
      if (e.key == sys::Poller::kWakeKey) continue;
      if (e.key >= kFirstListenerKey) {
        can_accept[e.key - kFirstListenerKey] = true;
        any_accept = true;
      } else if (Connection* c = find(e.key); c && !c->closing) {
        if (e.readable) read_from(*c);
        if (!c->closing && e.writable) write_out(*c);
      }
    }
    // After the reads: whatever the connections already sent counts before anyone new comes,
    // and those that ended are gone before the count of open connections is taken.
    if (any_accept) {
      settle();
      for (std::size_t i = 0; i < listeners_.size(); ++i) {
        if (can_accept[i]) accept_some(listeners_[i]);
      }
    }
    for (std::uint64_t key : timers_.take_due(now_)) {
      if (key == kTableTimer) {
        table_step([&] { table_.due(); });
      } else {
        connection_due(key);
      }
    }
    settle();
  }
  for (auto& [id, c] : conns_) {
    c->transport->going_away();
    c->let_go(read_buf_.data(), read_buf_.size());
  }
  conns_.clear();  // every client sees the end of its stream
}

// ---- what the table sends ----

void EventLoop::send(ConnId id, std::shared_ptr<const std::string> line, bool state) {
  Connection* c = find(id);
  if (!c || c->closing) return;
  std::size_t framing = 0;
  std::shared_ptr<const std::string> wire = c->transport->wrap(std::move(line), framing);
  if (!c->outbox.push(std::move(wire), state, framing)) {
    return begin_close(*c, "outbox full: dropping the connection");
  }
  mark_dirty(*c);
}

void EventLoop::close(ConnId id, std::string_view why) {
  if (!why.empty()) log_.note(id, why);
  if (Connection* c = find(id)) begin_close(*c, {});
}

void EventLoop::stop() {
  stop_requested_ = true;
  poller_.wake();
}

void EventLoop::drain() {
  drain_requested_ = true;
  poller_.wake();
}

// No new connections but on the ports that stay (the admin port), and no new seats.
void EventLoop::begin_drain() {
  draining_ = true;
  log_.note(0, "stopping: no newcomers; the game running is played to its end");
  for (Listener& l : listeners_) {
    if (l.stays || l.socket == sys::kNoSocket) continue;
    poller_.remove(l.socket);
    sys::close_socket(l.socket);
    l.socket = sys::kNoSocket;
  }
  table_step([&] { table_.drain(); });
}

std::map<std::string, std::uint64_t> EventLoop::connections() const {
  std::map<std::string, std::uint64_t> by;
  for (const auto& [id, c] : conns_) ++by[std::string(c->transport->name())];
  return by;
}

}  // namespace taluvo::server
