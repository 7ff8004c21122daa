#pragma once
// The event loop: listening sockets, the connections behind their transports, one list of
// timers, admission, and the step that settles what a turn closed and queued. What the
// connections say goes to a table (the game), which answers through send() and close().
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/admission.h"
#include "server/connection.h"
#include "server/metrics.h"
#include "server/options.h"
#include "server/timers.h"

namespace taluvo::server {

class LineLog;

// What the loop serves. Each call is one step; what it sends goes out when it returns.
class Table {
 public:
  virtual void joined(ConnId id, const std::string& key) = 0;
  virtual void line(ConnId id, std::string_view line) = 0;
  virtual void left(ConnId id) = 0;
  // The time next_due() gave has come.
  virtual void due() = 0;
  virtual std::optional<std::int64_t> next_due() const = 0;
  virtual bool greeted(ConnId id) const = 0;
  // Seated players never make room for a newcomer.
  virtual bool seated(ConnId id) const = 0;
  // The server stops: nobody new sits down, a game running is played to its end.
  virtual void drain() = 0;
  // No game is running: a server that stops may end now.
  virtual bool idle() const = 0;

 protected:
  ~Table() = default;
};

class EventLoop {
 public:
  using MakeTransport = std::function<std::unique_ptr<Transport>(const sys::Peer&)>;

  // Throws std::runtime_error when the system gives no poller.
  EventLoop(const ServerOptions& options, LineLog& log, Table& table, Metrics& metrics);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Listens on host:port for connections that speak what `make` gives them; `what` follows
  // "connected from ADDRESS" in the log. A port that `stays` still takes connections while the
  // server stops. Returns the listener's number; throws on failure.
  std::size_t listen(const std::string& host, int port, std::string what, MakeTransport make,
                     bool stays = false);
  std::string address(std::size_t listener) const;  // host:port as bound
  int port(std::size_t listener) const;
  std::string bound_ip(std::size_t listener) const;

  // For the table, from within its steps.
  std::int64_t now() const { return now_; }
  void send(ConnId id, std::shared_ptr<const std::string> line, bool state);
  void close(ConnId id, std::string_view why);

  // Open connections by what they speak.
  std::map<std::string, std::uint64_t> connections() const;
  bool draining() const { return draining_; }

  // Runs until stop() is called from another thread, or until drain() was and the table is
  // idle; then every connection is let go.
  void run();
  void stop();
  // From another thread: no new connections or seats; the game running is played to its end.
  void drain();

 private:
  class Sink;
  // Poller keys of the listening sockets, below the wake-up's.
  static constexpr std::uint64_t kFirstListenerKey = sys::Poller::kWakeKey - 8;
  struct Listener {
    sys::Socket socket = sys::kNoSocket;
    std::string address;
    std::string what;  // how the log names connections that come this way
    MakeTransport make;
    bool stays = false;  // takes connections while the server stops
  };

  std::int64_t clock_ms() const;
  Connection* find(ConnId id);

  // Input, and the table's steps.
  void read_from(Connection& c);
  void take(Connection& c, std::string_view bytes);
  void on_line(Connection& c, std::string_view line);
  void join(Connection& c);
  template <typename Step>
  void table_step(Step step);

  // Output.
  void mark_dirty(Connection& c);
  void write_dirty();
  void write_out(Connection& c);
  void watch(Connection& c);

  // Closing, and the step that settles a turn.
  void begin_close(Connection& c, std::string_view why);
  void finish_close(ConnId id);
  void settle();

  void begin_drain();

  // Timers.
  void schedule(Connection& c) { timers_.set(c.id, c.due()); }
  void connection_due(ConnId id);
  int wait_ms();

  // Accepting, with admission (loop_accept.cpp).
  void accept_some(const Listener& listener);
  void admit(const Listener& from, sys::Socket socket, const sys::Peer& peer);
  Connection* make_room(std::uint32_t recent);
  bool forwarded_for(Connection& c, const std::string& ip);

  const ServerOptions& options_;
  const ConnectionLimits limits_;
  LineLog& log_;
  Table& table_;
  Metrics& metrics_;
  sys::Poller poller_;
  std::vector<Listener> listeners_;
  const std::chrono::steady_clock::time_point started_;
  std::int64_t now_ = 0;    // the time of this turn
  std::uint64_t turn_ = 0;  // counts the loop's turns
  std::vector<char> read_buf_;
  std::unordered_map<ConnId, std::unique_ptr<Connection>> conns_;
  std::set<ConnId> unheard_;  // no hello (or request) yet, oldest first
  AddressBook peers_;
  Timers timers_;
  std::vector<ConnId> dirty_;
  std::vector<ConnId> backlog_;  // connections with lines left over from their last turn
  std::deque<ConnId> closing_;
  ConnId next_id_ = 1;
  sys::Socket reserve_;  // given up to shed a peer when every descriptor is taken
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> drain_requested_{false};
  bool draining_ = false;
};

}  // namespace taluvo::server
