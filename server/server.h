#pragma once
// The game server on TCP, and optionally on a web port that serves the browser's page and takes
// the same game lines over WebSocket: one thread runs an event loop over every connection, the
// game's timers and the game itself; the traffic log, when asked for, writes on its own thread.
// What one peer can cost is bounded: connections overall and per address, seats per address,
// time to say hello, lines per second, line length and bytes waiting to be sent.
#include <cstdint>
#include <memory>
#include <string>

#include "server/options.h"

namespace taluvo::server {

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
  std::string admin_address() const;
  int admin_port() const;  // -1 when off
  std::uint64_t seed() const;

  void start();
  // Closes every connection and joins every thread; safe to call more than once.
  void stop();
  // From any thread: no new connections or seats; the game running is played to its end, and
  // then the loop ends by itself (stopped() tells); stop() still joins it.
  void drain();
  bool stopped() const;
  // Returns once the traffic log holds every entry made so far.
  void flush_log();
  // Opens the traffic log's file anew (after it was rotated away), keeping what it holds.
  void reopen_log();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace taluvo::server
