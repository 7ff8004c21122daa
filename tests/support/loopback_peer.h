#pragma once
// A game-server stand-in for tests: listens on an ephemeral loopback port, accepts one
// connection, records every line it receives and sends whatever the test tells it to.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"

namespace taluvo::testing {

// A socket listening on an ephemeral loopback port, which it stores in `port`; -1 on failure.
inline int listen_on_loopback(int& port) {
  int fd = open_stream_socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close_socket(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// The next connection to `listen_fd`, never inherited by a child process; -1 when none came.
inline int accept_connection(int listen_fd) {
#ifdef _WIN32
  SOCKET s = accept(static_cast<SOCKET>(listen_fd), nullptr, nullptr);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
#else
  return accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

class LoopbackPeer {
 public:
  LoopbackPeer() {
    listen_fd_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackPeer() {
    stop_ = true;
    int waker = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (conn_fd_ >= 0) {
        shutdown_socket(conn_fd_);
      } else {
        // A connection of our own ends the wait in accept: shutting the listening socket down
        // does not on every system.
        waker = connect_tcp("127.0.0.1", port_);
      }
    }
    if (waker >= 0) close_socket(waker);
    thread_.join();
    if (conn_fd_ >= 0) close_socket(conn_fd_);
    close_socket(listen_fd_);
  }

  int port() const { return port_; }

  // Waits until `count` lines have arrived (or the timeout passes); returns what has arrived.
  std::vector<std::string> wait_lines(
      std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
    return lines_;
  }

  // Every byte received so far, line ends included.
  std::string received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return raw_;
  }

  bool wait_connected(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return conn_fd_ >= 0; });
  }

  void send(const std::string& bytes) {
    wait_connected();
    int fd;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fd = conn_fd_;
    }
    send_all(fd, bytes);
  }

  // Closes the connection from our side (the client sees the end of the stream).
  void close_connection() {
    wait_connected();
    std::lock_guard<std::mutex> lock(mutex_);
    shutdown_socket(conn_fd_);
  }

  // True once the client has closed its side.
  bool wait_peer_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return peer_closed_; });
  }

 private:
  void serve() {
    int fd = accept_connection(listen_fd_);
    if (fd < 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      conn_fd_ = fd;
    }
    cv_.notify_all();
    std::string pending;
    char buf[65536];
    for (;;) {
      ssize_t n = read_some(fd, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mutex_);
      raw_.append(buf, static_cast<std::size_t>(n));
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        lines_.push_back(pending.substr(0, nl + 1));
        pending.erase(0, nl + 1);
      }
      cv_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    peer_closed_ = true;
    cv_.notify_all();
  }

  int listen_fd_ = -1;
  int conn_fd_ = -1;
  int port_ = 0;
  bool stop_ = false;
  bool peer_closed_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string raw_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

}  // namespace taluvo::testing
