#pragma once
// A game-server stand-in for tests: listens on an ephemeral loopback port, accepts one
// connection, records every line it receives and sends whatever the test tells it to.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace taluvo::testing {

class LoopbackPeer {
 public:
  LoopbackPeer() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listen_fd_, 4);
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackPeer() {
    stop_ = true;
    shutdown(listen_fd_, SHUT_RDWR);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (conn_fd_ >= 0) shutdown(conn_fd_, SHUT_RDWR);
    }
    thread_.join();
    if (conn_fd_ >= 0) close(conn_fd_);
    close(listen_fd_);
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
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }

  // Closes the connection from our side (the client sees the end of the stream).
  void close_connection() {
    wait_connected();
    std::lock_guard<std::mutex> lock(mutex_);
    shutdown(conn_fd_, SHUT_RDWR);
  }

  // True once the client has closed its side.
  bool wait_peer_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return peer_closed_; });
  }

 private:
  void serve() {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      conn_fd_ = fd;
    }
    cv_.notify_all();
    std::string pending;
    char buf[65536];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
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
