#pragma once
// The event loop: listening sockets, the connections behind their transports, one list of
// timers, admission, and the step that settles what a turn closed and queued. What the
// connections say goes to a table (the game), which answers through send() and close().
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/connection.h"
#include "server/options.h"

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

 protected:
  ~Table() = default;
};

class EventLoop {
 public:
  using MakeTransport = std::function<std::unique_ptr<Transport>()>;

  // Throws std::runtime_error when the system gives no poller.
  EventLoop(const ServerOptions& options, LineLog& log, Table& table);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Listens on host:port for connections that speak what `make` gives them; `what` follows
  // "connected from ADDRESS" in the log. Returns the listener's number; throws on failure.
  std::size_t listen(const std::string& host, int port, std::string what, MakeTransport make);
  std::string address(std::size_t listener) const;  // host:port as bound
  int port(std::size_t listener) const;
  std::string bound_ip(std::size_t listener) const;

  // For the table, from within its steps.
  std::int64_t now() const { return now_; }
  void send(ConnId id, std::shared_ptr<const std::string> line, bool state);
  void close(ConnId id, std::string_view why);

  // Runs until stop() is called from another thread; then every connection is let go.
  void run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::int64_t now_ = 0;
};

}  // namespace taluvo::server
