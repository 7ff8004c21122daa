// The page's side of socket_sys.h: the connection is a WebSocket to the host that served the
// page (web/socket_lib.js), so the bytes above this file are those of a TCP connection.
//
// The page has one thread. A wait here (a connection opening, a full send buffer, a blocking
// read) sleeps through Asyncify and lets the browser run; the receiver does not wait at all but
// takes what arrived on each event of its socket (watch_socket).
#include "net/socket_web.h"

#include <emscripten.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "net/socket_sys.h"

// web/socket_lib.js
extern "C" {
int taluvo_socket_open();
int taluvo_socket_connect(int fd);
int taluvo_socket_wait_open(int fd, int ms);
int taluvo_socket_send(int fd, const char* data, int size, int max_buffered);
int taluvo_socket_take(int fd, char* buf, int size);
void taluvo_socket_shutdown(int fd);
void taluvo_socket_close(int fd);
int taluvo_page_host(char* buf, int size);
}

namespace taluvo {
namespace {

// The results of socket_lib.js besides a count, as it names them.
constexpr int kFailure = -1;
constexpr int kNothingYet = -2;

thread_local int t_error = 0;

// The browser keeps what we send until it is on the wire; beyond this much we wait as a full
// socket buffer would make us wait.
constexpr int kMaxBuffered = 1 << 20;

// How long a WebSocket may take to open, as a TCP connect would give up.
constexpr int kOpenLimitMs = 20000;

// Short waits: a full send buffer, a read with nothing to read.
constexpr int kSendWaitMs = 5;
constexpr int kReadWaitMs = 10;

// The program's watchers, by descriptor.
std::map<int, std::function<void()>>& watchers() {
  static std::map<int, std::function<void()>> all;
  return all;
}

int clamp_size(std::size_t n) {
  return static_cast<int>(std::min<std::size_t>(n, 1 << 30));
}

}  // namespace

int open_stream_socket(int, int, int) {
  return taluvo_socket_open();
}

void shutdown_socket(int fd) {
  taluvo_socket_shutdown(fd);
}

void close_socket(int fd) {
  watchers().erase(fd);
  taluvo_socket_close(fd);
}

void watch_socket(int fd, std::function<void()> on_event) {
  watchers()[fd] = std::move(on_event);
}

void unwatch_socket(int fd) {
  watchers().erase(fd);
}

std::ptrdiff_t receive_now(int fd, char* buf, std::size_t n) {
  int r = taluvo_socket_take(fd, buf, clamp_size(n));
  if (r == kNothingYet) return kNoBytesYet;
  if (r == kFailure) t_error = ECONNRESET;
  return r;
}

namespace sys {

// There is no name to look up: the page's own host is the one address.
std::vector<TcpAddress> resolve(const std::string*, const std::string&, AddressUse, std::string&) {
  std::vector<TcpAddress> out(1);
  out[0].socktype = 1;
  return out;
}

std::optional<std::string> fixed_peer() {
  char host[256];
  int n = taluvo_page_host(host, sizeof host);
  if (n <= 0 || n >= static_cast<int>(sizeof host)) return std::nullopt;
  return std::string(host, static_cast<std::size_t>(n));
}

bool connect_socket(int fd, const TcpAddress&) {
  if (!taluvo_socket_connect(fd)) {
    t_error = ECONNREFUSED;
    return false;
  }
  int r = taluvo_socket_wait_open(fd, kOpenLimitMs);
  if (r == 1) return true;
  t_error = r == 0 ? ETIMEDOUT : ECONNREFUSED;
  return false;
}

// One text frame with all of `data`: the browser queues what it cannot send yet.
std::ptrdiff_t send_some(int fd, std::string_view data) {
  int r = taluvo_socket_send(fd, data.data(), clamp_size(data.size()), kMaxBuffered);
  if (r == kNothingYet) {
    // Full: wait a little as a blocking send would, then report nothing sent.
    emscripten_sleep(kSendWaitMs);
    return 0;
  }
  if (r < 0) t_error = EPIPE;
  return r;
}

SendStep send_before(int fd, std::string_view data,
                     std::chrono::steady_clock::time_point deadline) {
  std::ptrdiff_t n = send_some(fd, data);
  if (n > 0) return {static_cast<std::size_t>(n), true};
  if (n < 0) return {0, false};
  return {0, time_left(deadline).count() > 0};
}

std::ptrdiff_t receive_some(int fd, char* buf, std::size_t n) {
  for (;;) {
    std::ptrdiff_t r = receive_now(fd, buf, n);
    if (r != kNoBytesYet) return r;
    emscripten_sleep(kReadWaitMs);
  }
}

bool interrupted() {
  return false;
}

int last_error() {
  return t_error;
}

std::string error_text(int code) {
  return std::strerror(code);
}

}  // namespace sys
}  // namespace taluvo

// Called by web/socket_lib.js on every event of a socket, between the program's own steps.
extern "C" EMSCRIPTEN_KEEPALIVE void taluvo_socket_event(int fd) {
  auto& all = taluvo::watchers();
  auto it = all.find(fd);
  if (it == all.end()) return;
  // A copy: the watcher may unwatch its socket.
  std::function<void()> on_event = it->second;
  on_event();
}
