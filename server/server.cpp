// The event loop: sockets, one list of timers, admission, and the step that settles what a turn
// closed and queued. A connection is reached only through its transport; the game, the page
// files and the policies are units of their own.
#include "server/server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/admission.h"
#include "server/game.h"
#include "server/hosts.h"
#include "server/line_log.h"
#include "server/outbox.h"
#include "server/page_files.h"
#include "server/rate.h"
#include "server/server_sys.h"
#include "server/timers.h"
#include "server/token.h"
#include "server/transport.h"

namespace taluvo::server {
namespace {

using Clock = std::chrono::steady_clock;

// One read and a few lines per connection and turn: a peer that streams bytes or floods lines
// cannot keep the others waiting. An honest client sends one line at a time.
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kLinesPerTurn = 16;
constexpr int kAcceptsPerTurn = 64;
constexpr std::size_t kMaxPieces = 64;
// The kernel's share of what waits for one client (it doubles this): plenty for a game's lines,
// and a peer that stops reading holds this much, not the megabytes autotuning would give it.
constexpr int kSendBuffer = 64 * 1024;
// Timer keys: the game's, and each connection's under its id (ids start at 1).
constexpr std::uint64_t kGameTimer = 0;
// Poller keys of the listening sockets, below the wake-up's.
constexpr std::uint64_t kFirstListenerKey = sys::Poller::kWakeKey - 8;
// Lines refused over the rate are reported at most this often.
constexpr std::int64_t kReportEveryMs = 1'000;

GameOptions game_options(const ServerOptions& o, std::uint64_t seed) {
  GameOptions g;
  g.bots = o.bots;
  g.rounds = o.rounds;
  g.bot_delay_ms = o.bot_delay_ms;
  g.seed = seed;
  g.new_token = random_token;
  g.seats_per_address = o.max_seats_per_address;
  g.start_countdown_ms = o.start_countdown_ms;
  return g;
}

struct Connection {
  Connection(ConnId id, sys::Socket socket, std::string key, std::unique_ptr<Transport> transport,
             const ServerOptions& o, std::int64_t now)
      : id(id),
        socket(socket),
        key(std::move(key)),
        transport(std::move(transport)),
        outbox(o.outbox_limit, kPieceCost),
        rate(o.lines_per_second),
        ping_rate(o.lines_per_second),
        since_ms(now),
        progress_ms(now) {}
  ~Connection() { sys::close_socket(socket); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const ConnId id;
  const sys::Socket socket;
  const std::string key;  // its address, as the admission counts it
  std::unique_ptr<Transport> transport;
  // What the connection becomes once the step that asked for it is over, and its first bytes.
  std::unique_ptr<Transport> next;
  std::string next_bytes;
  Outbox outbox;
  RateLimit rate;
  RateLimit ping_rate;  // pings have their own, so that they never crowd out the lines
  const std::int64_t since_ms;
  std::int64_t progress_ms;  // the last time output moved
  std::uint64_t accepted_turn = 0;
  std::uint64_t served_turn = 0;
  // Lines and pings over the rate since the last report, and when the first of them came.
  std::uint64_t refused_lines = 0;
  std::uint64_t refused_pings = 0;
  std::int64_t first_refused_ms = 0;
  // Over its rate: nothing more is read until the bucket refills then.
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

struct Listener {
  sys::Socket socket = sys::kNoSocket;
  std::string address;
  std::string what;  // how the log names connections that come this way
  std::function<std::unique_ptr<Transport>()> make;
};

}  // namespace

struct Server::Impl {
  explicit Impl(ServerOptions o)
      : options(std::move(o)),
        log(options.log_path.empty() ? std::make_unique<LineLog>()
                                     : std::make_unique<LineLog>(options.log_path)),
        seed(options.seed ? *options.seed : random_seed()),
        game(game_options(options, seed)),
        started(Clock::now()),
        read_buf(kReadChunk),
        peers(options.address_window_ms),
        files(options.web_dir) {
    if (!options.web_dir.empty() && !std::filesystem::is_directory(options.web_dir)) {
      throw std::runtime_error(options.web_dir + ": not a directory");
    }
    try {
      Listener game_port;
      game_port.socket = sys::listen_on(options.host, options.port, game_port.address);
      game_port.make = [this] { return make_line_transport(options.max_line_bytes); };
      listeners.push_back(std::move(game_port));
      if (options.web_port) {
        Listener web;
        web.socket = sys::listen_on(options.host, *options.web_port, web.address);
        web.what = " to the web port";
        hosts = std::make_unique<HostCheck>(options.web_hosts, sys::bound_ip(web.socket),
                                            sys::interface_addresses);
        site = WebSite{&files, hosts.get(), options.max_line_bytes};
        web.make = [this] { return make_http_transport(site); };
        listeners.push_back(std::move(web));
      }
      for (std::size_t i = 0; i < listeners.size(); ++i) {
        if (!poller.add(listeners[i].socket, kFirstListenerKey + i, true, false)) {
          throw std::runtime_error("event loop: cannot watch a listening socket");
        }
      }
    } catch (...) {
      close_listeners();
      throw;
    }
    reserve = sys::reserve_descriptor();
  }
  ~Impl() {
    conns.clear();
    close_listeners();
    if (reserve != sys::kNoSocket) sys::close_socket(reserve);
  }

  void close_listeners() {
    for (Listener& l : listeners) sys::close_socket(l.socket);
    listeners.clear();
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
    Sink(Impl& server, Connection& c) : s_(server), c_(c) {}
    void line(std::string_view line) override { s_.on_line(c_, line); }
    void note(std::string_view text) override { s_.log->note(c_.id, text); }
    void send(std::shared_ptr<const std::string> bytes) override {
      if (c_.closing || bytes->empty()) return;
      // All framing, never logged as a line; an answer is bounded by the page's largest file
      // instead of by the limit.
      std::size_t size = bytes->size();
      c_.outbox.push(std::move(bytes), false, size);
      s_.mark_dirty(c_);
    }
    void pong(std::shared_ptr<const std::string> frame, std::size_t pings) override {
      if (c_.closing) return;
      std::size_t allowed = 0;
      while (allowed < pings && c_.ping_rate.allow(s_.now)) ++allowed;
      s_.refused(c_, 0, pings - allowed);
      if (allowed == 0) return;
      c_.outbox.push_pong(std::move(frame));
      s_.mark_dirty(c_);
    }
    void close(std::string_view why) override { s_.begin_close(c_, why); }
    void close_when_sent() override { s_.close_when_sent(c_); }
    void upgrade(std::unique_ptr<Transport> next, std::string_view rest) override {
      c_.next = std::move(next);
      c_.next_bytes.assign(rest);
    }

   private:
    Impl& s_;
    Connection& c_;
  };

  void on_line(Connection& c, std::string_view line) {
    if (c.closing) return;
    // Lines over the rate are only counted: a flood must not flood the log either.
    if (!c.rate.allow(now)) return refused(c, 1, 0);
    log->received(c.id, line);
    with_game([&] { game.receive(c.id, line, now); });
    if (!c.greeted && game.greeted(c.id)) {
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
      if (c.transport->joins_game()) join_game(c);
      if (!rest.empty() && !c.closing) c.transport->take(rest, kLinesPerTurn, sink);
    }
    if (c.transport->pending() && !c.closing) backlog.push_back(c.id);
    // A peer over its rate is not read from until it may send again: a flood waits in the
    // kernel's buffers instead of costing a read and a decoding every turn.
    std::int64_t ready = std::max(c.rate.ready_ms(now), c.ping_rate.ready_ms(now));
    if (ready > now && !c.paused_until) {
      c.paused_until = ready;
      schedule(c);
    }
    watch(c);
  }

  void refused(Connection& c, std::uint64_t lines, std::uint64_t pings) {
    if (lines + pings == 0) return;
    bool first = c.refused_lines + c.refused_pings == 0;
    c.refused_lines += lines;
    c.refused_pings += pings;
    if (!first) return;
    c.first_refused_ms = now;
    schedule(c);
  }

  // One note a second for what was refused, not one per line.
  void report_refused(Connection& c) {
    if (c.refused_lines > 0) {
      log->note(c.id, "ignored " + std::to_string(c.refused_lines) + " lines over the rate limit");
    }
    if (c.refused_pings > 0) {
      log->note(c.id, "ignored " + std::to_string(c.refused_pings) + " pings over the rate limit");
    }
    c.refused_lines = c.refused_pings = 0;
  }

  void join_game(Connection& c) {
    if (c.in_game) return;
    c.in_game = true;
    with_game([&] { game.connect(c.id, c.key); });
  }

  // ---- the game's steps ----

  // Runs one step of the game and hands out what it produced, at once: a peer that sends many
  // lines in one read must not pile up what the others are sent before they can read it.
  template <typename Step>
  void with_game(Step step) {
    try {
      step();
    } catch (const std::exception& e) {
      game.discard_actions();
      log->note(0, std::string("error: ") + e.what());
    }
    for (Action& a : game.take_actions()) {
      switch (a.kind) {
        case Action::Kind::Send:
          if (Connection* c = find(a.conn); c && !c->closing) {
            enqueue_line(*c, std::move(a.line), a.state);
          }
          break;
        case Action::Kind::Close:
          log->note(a.conn, a.text);
          if (Connection* c = find(a.conn)) begin_close(*c, {});
          break;
        case Action::Kind::Note:
          log->note(a.conn, a.text);
          break;
      }
    }
    timers.set(kGameTimer, game.next_due());
    write_dirty();
  }

  void enqueue_line(Connection& c, std::shared_ptr<const std::string> line, bool state) {
    std::size_t framing = 0;
    std::shared_ptr<const std::string> wire = c.transport->wrap(std::move(line), framing);
    if (!c.outbox.push(std::move(wire), state, framing)) {
      begin_close(c, "outbox full: dropping the connection");
      return;
    }
    mark_dirty(c);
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

  // Writes what the kernel takes now; the rest waits for the socket to become writable, and
  // meanwhile nothing more is read from that peer.
  void write_out(Connection& c) {
    while (!c.outbox.empty()) {
      std::string_view pieces[kMaxPieces];
      std::size_t count = c.outbox.pieces(pieces, kMaxPieces);
      long n = sys::send_pieces(c.socket, pieces, count);
      if (n == sys::kWouldBlock) {
        c.outbox.set_blocked(true);
        watch(c);
        return;
      }
      if (n < 0) {
        begin_close(c, {});
        return;
      }
      c.progress_ms = now;
      c.outbox.written(static_cast<std::size_t>(n),
                       [&](std::string_view line) { log->sent(c.id, line); });
    }
    c.outbox.set_blocked(false);
    watch(c);
    if (c.close_when_sent) begin_close(c, {});
  }

  // What the poller waits for: reads only while the peer's bytes can go somewhere.
  void watch(Connection& c) {
    if (c.closing) return;
    bool read = !c.peer_ended && !c.outbox.blocked() && !c.transport->pending() && !c.paused_until;
    bool write = c.outbox.blocked();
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
    if (n == 0) {
      c.peer_ended = true;
      Sink sink(*this, c);
      c.transport->ended(sink);
      watch(c);
      return;
    }
    begin_close(c, {});
  }

  // ---- closing ----

  void begin_close(Connection& c, std::string_view why) {
    if (c.closing) return;
    c.closing = true;
    if (!why.empty()) log->note(c.id, why);
    closing.push_back(c.id);
  }

  void close_when_sent(Connection& c) {
    c.close_when_sent = true;
    c.progress_ms = now;
    unheard.erase(c.id);
    schedule(c);
    if (c.outbox.empty()) begin_close(c, {});
  }

  void finish_close(ConnId id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    Connection& c = *it->second;
    // The transport's goodbye when the stream is between pieces, and what the peer sent is
    // read away, so that the stream ends in order instead of in a reset over unread bytes.
    if (!c.outbox.mid_piece()) {
      std::string bye = c.transport->goodbye();
      if (!bye.empty()) sys::send_now(c.socket, bye);
    }
    sys::read_away(c.socket, read_buf.data(), read_buf.size(), 4);
    poller.remove(c.socket);
    peers.remove_open(c.key);
    unheard.erase(id);
    timers.cancel(id);
    report_refused(c);
    bool in_game = c.in_game;
    conns.erase(it);  // closes the socket
    log->note(id, "closed");
    if (in_game) with_game([&] { game.disconnect(id, now); });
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

  // A connection's next due time: the end of its time to say hello (or ask), of its answer's
  // time to move, the report of what was refused over the rate, or the end of a pause.
  void schedule(Connection& c) {
    std::optional<std::int64_t> due;
    if (c.close_when_sent) {
      due = c.progress_ms + options.hello_timeout_ms;
    } else if (!c.greeted) {
      due = c.since_ms + options.hello_timeout_ms;
    }
    auto at = [&](std::int64_t t) { due = due ? std::min(*due, t) : t; };
    if (c.refused_lines + c.refused_pings > 0) at(c.first_refused_ms + kReportEveryMs);
    if (c.paused_until) at(*c.paused_until);
    timers.set(c.id, due);
  }

  // Watchers stay: the honest client says nothing while it watches, so silence tells nothing;
  // they make room only when the server is full. An answer has as long again from the last
  // time it moved: a page of a few megabytes may take a while, but a peer that stops reading
  // it goes.
  void connection_due(ConnId id) {
    Connection* c = find(id);
    if (!c || c->closing) return;
    if (c->refused_lines + c->refused_pings > 0 && now >= c->first_refused_ms + kReportEveryMs) {
      report_refused(*c);
    }
    if (c->paused_until && now >= *c->paused_until) {
      c->paused_until.reset();
      watch(*c);
    }
    if (c->close_when_sent && now >= c->progress_ms + options.hello_timeout_ms) {
      begin_close(*c, "closed: the answer was not read in time");
    } else if (!c->close_when_sent && !c->greeted &&
               now >= c->since_ms + options.hello_timeout_ms) {
      begin_close(*c, c->transport->silence());
    } else {
      schedule(*c);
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
      log->note(0, "refused " + peer.text + ": too many connections from this address");
      sys::close_socket(socket);
      return;
    }
    if (conns.size() >= options.max_connections) {
      Connection* victim = make_room(recent);
      if (!victim) {
        log->note(0, "refused " + peer.text + ": the server is full");
        sys::close_socket(socket);
        return;
      }
      if (!victim->closing) log->note(victim->id, "closed to make room for " + peer.text);
      victim->closing = true;
      finish_close(victim->id);
    }
    sys::tune(socket, kSendBuffer);
    ConnId id = next_id++;
    if (!poller.add(socket, id, true, false)) {
      sys::close_socket(socket);
      return;
    }
    auto owned = std::make_unique<Connection>(id, socket, peer.key, from.make(), options, now);
    Connection& c = *owned;
    c.accepted_turn = turn;
    peers.add_open(c.key);
    unheard.insert(id);
    conns.emplace(id, std::move(owned));
    log->note(id, "connected from " + peer.text + from.what);
    if (c.transport->joins_game()) join_game(c);
    schedule(c);
  }

  // The connection to close for a newcomer whose address counts `recent`, if any. Seated
  // players are never chosen, nor connections whose bytes this turn has not read yet, so a
  // burst cannot push out a hello that has already arrived.
  Connection* make_room(std::uint32_t recent) {
    std::set<ConnId> seated;
    for (const Seat& s : game.seats()) {
      if (s.conn) seated.insert(*s.conn);
    }
    std::vector<Candidate> candidates;
    for (auto& [id, c] : conns) {
      if (c->closing || c->accepted_turn == turn || seated.count(id)) continue;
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
          log->note(0, "refused a connection: out of descriptors");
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
    while (!stop_requested) {
      std::string error;
      if (!poller.wait(wait_ms(), events, error)) {
        log->note(0, "event loop failed: " + error);
        break;
      }
      now = clock_ms();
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
        if (key == kGameTimer) {
          with_game([&] { game.advance(now); });
        } else {
          connection_due(key);
        }
      }
      settle();
    }
    for (auto& [id, c] : conns) {
      c->transport->going_away();
      std::string bye = c->transport->goodbye();
      if (!bye.empty() && !c->outbox.mid_piece()) sys::send_now(c->socket, bye);
      sys::read_away(c->socket, read_buf.data(), read_buf.size(), 4);
    }
    conns.clear();  // every client sees the end of its stream
  }

  ServerOptions options;
  std::unique_ptr<LineLog> log;
  std::uint64_t seed;
  sys::Poller poller;
  std::vector<Listener> listeners;
  sys::Socket reserve = sys::kNoSocket;

  // Everything below belongs to the loop thread once it runs.
  Game game;
  const Clock::time_point started;
  std::int64_t now = 0;    // the time of this turn
  std::uint64_t turn = 0;  // counts the loop's turns
  std::vector<char> read_buf;
  std::unordered_map<ConnId, std::unique_ptr<Connection>> conns;
  std::set<ConnId> unheard;  // no hello (or request) yet, oldest first
  AddressBook peers;
  PageFiles files;
  std::unique_ptr<HostCheck> hosts;
  WebSite site;
  Timers timers;
  std::vector<ConnId> dirty;
  std::vector<ConnId> backlog;  // connections with lines left over from their last turn
  std::deque<ConnId> closing;
  ConnId next_id = 1;

  std::atomic<bool> stop_requested{false};
  std::thread loop_thread;
  bool running = false;
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() {
  stop();
}

std::string Server::address() const {
  return impl_->listeners[0].address;
}

int Server::port() const {
  return sys::bound_port(impl_->listeners[0].socket);
}

std::string Server::web_address() const {
  return impl_->listeners.size() > 1 ? impl_->listeners[1].address : std::string();
}

int Server::web_port() const {
  return impl_->listeners.size() > 1 ? sys::bound_port(impl_->listeners[1].socket) : -1;
}

std::uint64_t Server::seed() const {
  return impl_->seed;
}

void Server::start() {
  if (impl_->running) return;
  impl_->running = true;
  impl_->loop_thread = std::thread([this] { impl_->run(); });
}

void Server::stop() {
  Impl& s = *impl_;
  if (!s.running) return;
  s.running = false;
  s.stop_requested = true;
  s.poller.wake();
  s.loop_thread.join();
}

void Server::flush_log() {
  impl_->log->flush();
}

}  // namespace taluvo::server
