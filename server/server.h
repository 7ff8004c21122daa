#pragma once
// The game server on TCP: one reader and one writer thread per connection, one timer thread for
// the computer players, and the game itself behind one mutex that nothing blocks under.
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace taluvo::server
