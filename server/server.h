#pragma once
// The game server on TCP, and optionally on a web port that serves the browser's page and takes
// the same game lines over WebSocket: one thread runs an event loop over every connection, the
// computer players' timer and the game itself; the traffic log, when asked for, writes on its
// own thread.
// What one peer can cost is bounded: connections overall and per address, seats per address,
// time to say hello, lines per second, line length and bytes waiting to be sent.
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
  // Open connections at most; when full, a newcomer takes the place of a connection that has
  // not said hello, or else of a watcher from a busier address; never of a seated player.
  std::size_t max_connections = 64;
  // IPv6 peers count by their /64 network, which one host usually holds whole.
  std::size_t max_connections_per_address = 8;
  // Seats one address may take: enough for a LAN party behind one router.
  std::size_t max_seats_per_address = 4;
  // A connection that has not said hello by then is closed.
  std::int64_t hello_timeout_ms = 10'000;
  // An honest client says hello at once: when full, one silent for longer makes room first.
  std::int64_t hello_grace_ms = 1'500;
  // Once two seats are ready, the others have this long to be ready too, or they watch.
  std::int64_t start_countdown_ms = 60'000;
  // Lines that may change the game, per connection and second; the rest are ignored.
  int lines_per_second = 10;
  // How many connections an address opened lately halves every this long.
  std::int64_t address_window_ms = 10'000;
  // Longer lines are ignored without being held; every honest line is far shorter.
  std::size_t max_line_bytes = 4096;
  // Bytes waiting for one client before that client counts as dead and is dropped.
  std::size_t outbox_limit = 1u << 20;
  // A second port on the same host for browsers: the page's files from `web_dir` over HTTP,
  // and the game over a WebSocket at /taluvo. None: off; 0: any free port.
  std::optional<int> web_port;
  std::string web_dir;  // empty: no files, only the WebSocket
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
  std::string web_address() const;  // as address(); empty when the web port is off
  int web_port() const;             // -1 when off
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
