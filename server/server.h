#pragma once
// The game server on TCP: one thread runs an event loop over every connection, the computer
// players' timer and the game itself; the traffic log, when asked for, writes on its own thread.
// What one peer can cost is bounded: connections overall and per address, time to say hello,
// time a watcher may stay silent, line length and bytes waiting to be sent.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace taluvo::server {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 5000;  // 0: any free port
  int bots = 0;
  std::optional<std::uint64_t> seed;  // none: from the system's random source
  int rounds = 10;
  std::int64_t bot_delay_ms = 600;
  std::string log_path;  // empty: no log
  // Open connections at most; when full, the oldest one that has not said hello yet makes room.
  std::size_t max_connections = 64;
  // IPv6 peers count by their /64 network, which one host usually holds whole.
  std::size_t max_connections_per_address = 8;
  // A connection that has not said hello by then is closed.
  std::int64_t hello_timeout_ms = 10'000;
  // A watcher (greeted, without a seat) that has sent no line for this long is closed.
  std::int64_t watcher_idle_ms = 600'000;
  // Longer lines are ignored without being held; every honest line is far shorter.
  std::size_t max_line_bytes = 4096;
  // Bytes waiting for one client before that client counts as dead and is dropped.
  std::size_t outbox_limit = 1u << 20;
};

class Server {
 public:
  // Binds and listens; throws std::runtime_error when that fails.
  explicit Server(ServerOptions options);
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string address() const;  // host:port as bound, e.g. 127.0.0.1:5000
  int port() const;
  std::uint64_t seed() const;

  void start();
  // Closes every connection and joins every thread; safe to call more than once.
  void stop();
  // Returns once the traffic log holds every entry made so far.
  void flush_log();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace taluvo::server
