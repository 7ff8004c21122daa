#include "server/loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "server/admission.h"
#include "server/line_log.h"
#include "server/timers.h"

namespace taluvo::server {
namespace {

using Clock = std::chrono::steady_clock;

// One read and a few lines per connection and turn: a peer that streams bytes or floods lines
// cannot keep the others waiting. An honest client sends one line at a time.
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kLinesPerTurn = 16;
constexpr int kAcceptsPerTurn = 64;
// The kernel's share of what waits for one client (it doubles this): plenty for a game's lines,
// and a peer that stops reading holds this much, not the megabytes autotuning would give it.
constexpr int kSendBuffer = 64 * 1024;
// Timer keys: the table's, and each connection's under its id (ids start at 1).
constexpr std::uint64_t kTableTimer = 0;
// Poller keys of the listening sockets, below the wake-up's.
constexpr std::uint64_t kFirstListenerKey = sys::Poller::kWakeKey - 8;

struct Listener {
  sys::Socket socket = sys::kNoSocket;
  std::string address;
  std::string what;
  EventLoop::MakeTransport make;
};

}  // namespace

struct EventLoop::Impl {
  Impl(EventLoop& self, const ServerOptions& o, LineLog& log, Table& table)
      : self(self),
        options(o),
        limits{o.outbox_limit, o.lines_per_second, o.hello_timeout_ms},
        log(log),
        table(table),
        started(Clock::now()),
        read_buf(kReadChunk),
        peers(o.address_window_ms),
        reserve(sys::reserve_descriptor()) {}
  ~Impl() {
    conns.clear();
    for (Listener& l : listeners) sys::close_socket(l.socket);
    if (reserve != sys::kNoSocket) sys::close_socket(reserve);
  }

  std::int64_t clock_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  }

  Connection* find(ConnId id) {
    auto it = conns.find(id);
    return it == conns.end() ? nullptr : it->second.get();
  }

  // ---- what a transport reports ----

  class Sink final : public TransportSink {
   public:
    Sink(Impl& loop, Connection& c) : l_(loop), c_(c) {}
    void line(std::string_view line) override { l_.on_line(c_, line); }
    void note(std::string_view text) override { l_.log.note(c_.id, text); }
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
      std::size_t allowed = c_.allow_pings(pings, l_.now);
      if (c_.refuse(0, pings - allowed, l_.now)) l_.schedule(c_);
      if (allowed == 0) return;
      c_.outbox.push_pong(std::move(frame));
      l_.mark_dirty(c_);
    }
    void close(std::string_view why) override { l_.begin_close(c_, why); }
    void close_when_sent() override {
      c_.close_when_sent = true;
      c_.progress_ms = l_.now;
      l_.unheard.erase(c_.id);
      l_.schedule(c_);
      if (c_.outbox.empty()) l_.begin_close(c_, {});
    }
    void upgrade(std::unique_ptr<Transport> next, std::string_view rest) override {
      c_.next = std::move(next);
      c_.next_bytes.assign(rest);
    }

   private:
    Impl& l_;
    Connection& c_;
  };

  void on_line(Connection& c, std::string_view line) {
    if (c.closing) return;
    // Lines over the rate are only counted: a flood must not flood the log either.
    if (!c.rate.allow(now)) {
      if (c.refuse(1, 0, now)) schedule(c);
      return;
    }
    log.received(c.id, line);
    table_step([&] { table.line(c.id, line); });
    if (!c.greeted && table.greeted(c.id)) {
      c.greeted = true;
      unheard.erase(c.id);
      schedule(c);
    }
  }

  // Hands bytes (or, when empty, what it kept) to the connection's transport, and settles an
  // upgrade it asked for once it is done.
  void take(Connection& c, std::string_view bytes) {
    Sink sink(*this, c);
    c.transport->take(bytes, kLinesPerTurn, sink);
    while (c.next && !c.closing) {
      c.transport = std::move(c.next);
      std::string rest = std::move(c.next_bytes);
      if (c.transport->joins_game()) join(c);
      if (!rest.empty() && !c.closing) c.transport->take(rest, kLinesPerTurn, sink);
    }
    if (c.transport->pending() && !c.closing) backlog.push_back(c.id);
    // A peer over its rate is not read from until it may send again: a flood waits in the
    // kernel's buffers instead of costing a read and a decoding every turn.
    if (c.pause_if_over_rate(now)) schedule(c);
    watch(c);
  }

  void join(Connection& c) {
    if (c.in_game) return;
    c.in_game = true;
    table_step([&] { table.joined(c.id, c.key); });
  }

  // One step of the table; what it queued goes out at once, step by step: a peer that sends
  // many lines in one read must not pile up what the others are sent before they can read it.
  template <typename Step>
  void table_step(Step step) {
    try {
      step();
    } catch (const std::exception& e) {
      log.note(0, std::string("error: ") + e.what());
    }
    timers.set(kTableTimer, table.next_due());
    write_dirty();
  }

  // ---- output ----

  void mark_dirty(Connection& c) {
    if (!c.outbox.blocked() && !c.dirty) {
      c.dirty = true;
      dirty.push_back(c.id);
    }
  }

  void write_dirty() {
    std::vector<ConnId> batch;
    batch.swap(dirty);
    for (ConnId id : batch) {
      Connection* c = find(id);
      if (!c || c->closing) continue;
      c->dirty = false;
      write_out(*c);
    }
  }

  // What the kernel takes now; the rest waits for the socket to become writable, and meanwhile
  // nothing more is read from that peer.
  void write_out(Connection& c) {
    if (!c.write(now, [&](std::string_view line) { log.sent(c.id, line); })) {
      return begin_close(c, {});
    }
    if (c.close_when_sent) schedule(c);
    watch(c);
    if (c.close_when_sent && c.outbox.empty()) begin_close(c, {});
  }

  void watch(Connection& c) {
    if (c.closing) return;
    bool read = c.wants_read(), write = c.wants_write();
    if (read == c.reading && write == c.writing) return;
    c.reading = read;
    c.writing = write;
    poller.change(c.socket, c.id, read, write);
  }

  // ---- input ----

  // This turn's share of one connection: what it kept from before, or else one read.
  void read_from(Connection& c) {
    if (c.served_turn == turn) return;
    c.served_turn = turn;
    if (c.transport->pending()) return take(c, {});
    if (c.peer_ended) return;
    long n = sys::receive(c.socket, read_buf.data(), read_buf.size());
    if (n > 0) return take(c, std::string_view(read_buf.data(), static_cast<std::size_t>(n)));
    if (n == sys::kWouldBlock) return;
    if (n < 0) return begin_close(c, {});
    c.peer_ended = true;
    Sink sink(*this, c);
    c.transport->ended(sink);
    watch(c);
  }

  // ---- closing ----

  void begin_close(Connection& c, std::string_view why) {
    if (c.closing) return;
    c.closing = true;
    if (!why.empty()) log.note(c.id, why);
    closing.push_back(c.id);
  }

  void finish_close(ConnId id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    Connection& c = *it->second;
    c.let_go(read_buf.data(), read_buf.size());
    poller.remove(c.socket);
    peers.remove_open(c.key);
    unheard.erase(id);
    timers.cancel(id);
    std::vector<std::string> notes;
    c.refused_notes(notes);
    for (const std::string& n : notes) log.note(id, n);
    bool in_game = c.in_game;
    conns.erase(it);  // closes the socket
    log.note(id, "closed");
    if (in_game) table_step([&] { table.left(id); });
  }

  // Closes what this turn marked for closing (which may mark more) and writes what it queued.
  void settle() {
    for (;;) {
      while (!closing.empty()) {
        ConnId id = closing.front();
        closing.pop_front();
        finish_close(id);
      }
      write_dirty();
      if (closing.empty() && dirty.empty()) return;
    }
  }

  // ---- timers ----

  void schedule(Connection& c) { timers.set(c.id, c.due()); }

  void connection_due(ConnId id) {
    Connection* c = find(id);
    if (!c || c->closing) return;
    std::vector<std::string> notes;
    Due due = c->check(now, notes);
    for (const std::string& n : notes) log.note(id, n);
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

  int wait_ms() {
    if (!backlog.empty()) return 0;
    std::optional<std::int64_t> next = timers.next();
    if (!next) return -1;
    return static_cast<int>(std::clamp<std::int64_t>(*next - clock_ms(), 0, 60'000));
  }

  // ---- admission ----

  void admit(const Listener& from, sys::Socket socket, const sys::Peer& peer) {
    peers.forget_idle(2 * options.max_connections + 1024);
    std::uint32_t recent = peers.opened(peer.key, now);
    if (peers.open(peer.key) >= options.max_connections_per_address) {
      log.note(0, "refused " + peer.text + ": too many connections from this address");
      return sys::close_socket(socket);
    }
    if (conns.size() >= options.max_connections) {
      Connection* victim = make_room(recent);
      if (!victim) {
        log.note(0, "refused " + peer.text + ": the server is full");
        return sys::close_socket(socket);
      }
      if (!victim->closing) log.note(victim->id, "closed to make room for " + peer.text);
      victim->closing = true;
      finish_close(victim->id);
    }
    sys::tune(socket, kSendBuffer);
    ConnId id = next_id++;
    if (!poller.add(socket, id, true, false)) return sys::close_socket(socket);
    auto owned = std::make_unique<Connection>(id, socket, peer.key, from.make(), limits, now);
    Connection& c = *owned;
    c.accepted_turn = turn;
    peers.add_open(c.key);
    unheard.insert(id);
    conns.emplace(id, std::move(owned));
    log.note(id, "connected from " + peer.text + from.what);
    if (c.transport->joins_game()) join(c);
    schedule(c);
  }

  // The connection to close for a newcomer whose address counts `recent`, if any. Seated
  // players are never chosen, nor connections whose bytes this turn has not read yet, so a
  // burst cannot push out a hello that has already arrived.
  Connection* make_room(std::uint32_t recent) {
    std::vector<Candidate> candidates;
    for (auto& [id, c] : conns) {
      if (c->closing || c->accepted_turn == turn || table.seated(id)) continue;
      candidates.push_back({id, peers.recent(c->key, now), c->greeted, c->since_ms});
    }
    std::optional<ConnId> victim = choose_room(candidates, recent, now, options.hello_grace_ms);
    return victim ? find(*victim) : nullptr;
  }

  void accept_some(const Listener& listener) {
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
      // Full, and every connection yet to say hello came this turn: the rest wait in the queue
      // until those have been read, rather than being refused for want of anyone to close.
      if (conns.size() >= options.max_connections && !unheard.empty() &&
          find(*unheard.begin())->accepted_turn == turn) {
        return;
      }
      sys::Socket socket = sys::kNoSocket;
      sys::Peer peer;
      switch (sys::accept_one(listener.socket, socket, peer)) {
        case sys::Accept::Accepted:
          admit(listener, socket, peer);
          break;
        case sys::Accept::Retry:
          break;
        case sys::Accept::OutOfDescriptors:
          if (reserve == sys::kNoSocket) return;
          sys::shed_one(listener.socket, reserve);
          log.note(0, "refused a connection: out of descriptors");
          break;
        case sys::Accept::Empty:
          return;
      }
    }
  }

  // ---- the loop ----

  void run() {
    std::vector<sys::Poller::Event> events;
    std::vector<bool> can_accept(listeners.size());
    timers.set(kTableTimer, table.next_due());
    while (!stop_requested) {
      std::string error;
      if (!poller.wait(wait_ms(), events, error)) {
        log.note(0, "event loop failed: " + error);
        break;
      }
      now = self.now_ = clock_ms();
      ++turn;
      std::vector<ConnId> waiting;
      waiting.swap(backlog);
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
        for (std::size_t i = 0; i < listeners.size(); ++i) {
          if (can_accept[i]) accept_some(listeners[i]);
        }
      }
      for (std::uint64_t key : timers.take_due(now)) {
        if (key == kTableTimer) {
          table_step([&] { table.due(); });
        } else {
          connection_due(key);
        }
      }
      settle();
    }
    for (auto& [id, c] : conns) {
      c->transport->going_away();
      c->let_go(read_buf.data(), read_buf.size());
    }
    conns.clear();  // every client sees the end of its stream
  }

  EventLoop& self;
  const ServerOptions& options;
  const ConnectionLimits limits;
  LineLog& log;
  Table& table;
  sys::Poller poller;
  std::vector<Listener> listeners;
  const Clock::time_point started;
  std::int64_t now = 0;    // the time of this turn
  std::uint64_t turn = 0;  // counts the loop's turns
  std::vector<char> read_buf;
  std::unordered_map<ConnId, std::unique_ptr<Connection>> conns;
  std::set<ConnId> unheard;  // no hello (or request) yet, oldest first
  AddressBook peers;
  Timers timers;
  std::vector<ConnId> dirty;
  std::vector<ConnId> backlog;  // connections with lines left over from their last turn
  std::deque<ConnId> closing;
  ConnId next_id = 1;
  sys::Socket reserve;  // given up to shed a peer when every descriptor is taken
  std::atomic<bool> stop_requested{false};
};

EventLoop::EventLoop(const ServerOptions& options, LineLog& log, Table& table)
    : impl_(std::make_unique<Impl>(*this, options, log, table)) {}

EventLoop::~EventLoop() = default;

std::size_t EventLoop::listen(const std::string& host, int port, std::string what,
                              MakeTransport make) {
  Listener l;
  l.socket = sys::listen_on(host, port, l.address);
  l.what = std::move(what);
  l.make = std::move(make);
  std::size_t index = impl_->listeners.size();
  if (!impl_->poller.add(l.socket, kFirstListenerKey + index, true, false)) {
    sys::close_socket(l.socket);
    throw std::runtime_error("event loop: cannot watch a listening socket");
  }
  impl_->listeners.push_back(std::move(l));
  return index;
}

std::string EventLoop::address(std::size_t listener) const {
  return impl_->listeners.at(listener).address;
}

int EventLoop::port(std::size_t listener) const {
  return sys::bound_port(impl_->listeners.at(listener).socket);
}

std::string EventLoop::bound_ip(std::size_t listener) const {
  return sys::bound_ip(impl_->listeners.at(listener).socket);
}

void EventLoop::send(ConnId id, std::shared_ptr<const std::string> line, bool state) {
  Connection* c = impl_->find(id);
  if (!c || c->closing) return;
  std::size_t framing = 0;
  std::shared_ptr<const std::string> wire = c->transport->wrap(std::move(line), framing);
  if (!c->outbox.push(std::move(wire), state, framing)) {
    return impl_->begin_close(*c, "outbox full: dropping the connection");
  }
  impl_->mark_dirty(*c);
}

void EventLoop::close(ConnId id, std::string_view why) {
  if (!why.empty()) impl_->log.note(id, why);
  if (Connection* c = impl_->find(id)) impl_->begin_close(*c, {});
}

void EventLoop::run() {
  impl_->run();
}

void EventLoop::stop() {
  impl_->stop_requested = true;
  impl_->poller.wake();
}

}  // namespace taluvo::server
