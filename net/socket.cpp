/*
 * Platform-neutral socket loops built on the sys calls: it resolves addresses, tries each address
 * in turn until a connect succeeds, writes whole buffers, sends within a deadline and retries
 * reads cut short by a signal. The sys layer does each single step, and these functions decide
 * when to repeat or stop.
 */
#include "net/socket.h"

#include "net/socket_sys.h"

namespace taluvo {

std::vector<TcpAddress> resolve_tcp(const std::string& host, int port, AddressUse use,
                                    std::string& error) {
  // Only a Listen with an empty host asks for every local address (a null host); a Connect passes
  // even an empty host on as text.
  bool any = use == AddressUse::Listen && host.empty();
  std::vector<TcpAddress> list =
      sys::resolve(any ? nullptr : &host, std::to_string(port), use, error);
  // The resolver can succeed yet leave nothing, since over-long addresses are dropped, so the
  // error is never left empty.
  if (list.empty() && error.empty()) error = "no usable address";
  return list;
}

std::string connect_address(const std::string& host, int port) {
  if (std::optional<std::string> fixed = sys::fixed_peer()) return *fixed;
  return host + ":" + std::to_string(port);
}

int connect_tcp(const std::string& host, int port, std::string* error) {
  std::string lookup_error;
  std::vector<TcpAddress> list = resolve_tcp(host, port, AddressUse::Connect, lookup_error);
  if (list.empty()) {
    if (error) *error = lookup_error;
    return -1;
  }
  int last_error = 0;
  for (const TcpAddress& address : list) {
    int fd = open_stream_socket(address.family, address.socktype, address.protocol);
    if (fd < 0) {
      last_error = sys::last_error();
      continue;
    }
    if (sys::connect_socket(fd, address)) return fd;
    last_error = sys::last_error();
    close_socket(fd);
  }
  // A zero last_error means no socket call recorded a reason.
  if (error) *error = last_error ? sys::error_text(last_error) : "no address to connect to";
  return -1;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    std::ptrdiff_t n = sys::send_some(fd, data);
    if (n < 0) {
      if (sys::interrupted()) continue;
      return false;
    }
    // A send of zero bytes just loops again; the page's send_some returns 0 after a short wait
    // when its buffer is full.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::size_t send_until(int fd, std::string_view data,
                       std::chrono::steady_clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    sys::SendStep step = sys::send_before(fd, data.substr(sent), deadline);
    sent += step.sent;
    // When step.more is false, the deadline has passed or the write failed, and the partial count
    // is returned.
    if (!step.more) break;
  }
  return sent;
}

ssize_t read_some(int fd, char* buf, std::size_t n) {
  std::ptrdiff_t r;
  do {
    r = sys::receive_some(fd, buf, n);
  } while (r < 0 && sys::interrupted());
  return static_cast<ssize_t>(r);
}

namespace sys {

std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
  // Rounding up makes 0.4 ms left count as 1 ms, not 0, so a caller still waits once before
  // treating the deadline as passed.
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

}  // namespace sys
}  // namespace taluvo
