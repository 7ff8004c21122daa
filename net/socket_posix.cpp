#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "net/socket_sys.h"

namespace taluvo {

static_assert(sizeof(sockaddr_storage) <= TcpAddress::kCapacity);

int open_stream_socket(int family, int type, int protocol) {
  return socket(family, type | SOCK_CLOEXEC, protocol);
}

void shutdown_socket(int fd) {
  shutdown(fd, SHUT_RDWR);
}

void close_socket(int fd) {
  close(fd);
}

namespace sys {

std::vector<TcpAddress> resolve(const std::string* host, const std::string& service, AddressUse use,
                                std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // No AI_ADDRCONFIG: it ignores loopback addresses, so on a host whose only other address is
  // IPv6, "localhost" would resolve to ::1 alone and a server on 127.0.0.1 were never tried.
  hints.ai_flags = use == AddressUse::Connect ? AI_IDN : AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host ? host->c_str() : nullptr, service.c_str(), &hints, &list);
  if (rc != 0) {
    error = gai_strerror(rc);
    return {};
  }
  std::vector<TcpAddress> addresses = copy_addresses(list);
  freeaddrinfo(list);
  return addresses;
}

// Connections go where they are told.
std::optional<std::string> fixed_peer() {
  return std::nullopt;
}

// A connect interrupted by a signal goes on in the background: wait for its outcome.
bool connect_socket(int fd, const TcpAddress& address) {
  if (connect(fd, address.address(), static_cast<socklen_t>(address.length)) == 0) return true;
  if (errno != EINTR) return false;
  pollfd p{fd, POLLOUT, 0};
  int r;
  do {
    r = poll(&p, 1, -1);
  } while (r < 0 && errno == EINTR);
  int err = 0;
  socklen_t err_len = sizeof err;
  if (r < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) < 0) return false;
  errno = err;
  return err == 0;
}

std::ptrdiff_t send_some(int fd, std::string_view data) {
  return send(fd, data.data(), data.size(), MSG_NOSIGNAL);
}

SendStep send_before(int fd, std::string_view data,
                     std::chrono::steady_clock::time_point deadline) {
  ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n >= 0) return {static_cast<std::size_t>(n), true};
  if (errno == EINTR) return {0, true};
  if (errno != EAGAIN && errno != EWOULDBLOCK) return {0, false};
  std::chrono::milliseconds left = time_left(deadline);
  if (left.count() <= 0) return {0, false};
  pollfd p{fd, POLLOUT, 0};
  bool waited = poll(&p, 1, static_cast<int>(left.count())) >= 0 || errno == EINTR;
  return {0, waited};
}

std::ptrdiff_t receive_some(int fd, char* buf, std::size_t n) {
  return recv(fd, buf, n, 0);
}

bool interrupted() {
  return errno == EINTR;
}

int last_error() {
  return errno;
}

std::string error_text(int code) {
  return std::strerror(code);
}

}  // namespace sys
}  // namespace taluvo
