#include "net/socket.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace taluvo {
namespace {

// A connect interrupted by a signal goes on in the background: wait for its outcome.
bool connect_interruptible(int fd, const sockaddr* addr, socklen_t len) {
  if (connect(fd, addr, len) == 0) return true;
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

}  // namespace

void AddressListFree::operator()(AddressInfo* list) const {
  freeaddrinfo(list);
}

AddressList resolve_tcp(const std::string& host, int port, AddressUse use, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // No AI_ADDRCONFIG: it ignores loopback addresses, so on a host whose only other address is
  // IPv6, "localhost" would resolve to ::1 alone and a server on 127.0.0.1 were never tried.
  hints.ai_flags = use == AddressUse::Connect ? AI_IDN : AI_PASSIVE | AI_NUMERICSERV;
  const char* node = use == AddressUse::Listen && host.empty() ? nullptr : host.c_str();
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(node, service.c_str(), &hints, &list);
  if (rc != 0) {
    error = gai_strerror(rc);
    return nullptr;
  }
  return AddressList(list);
}

int open_stream_socket(int family, int type, int protocol) {
  return socket(family, type | SOCK_CLOEXEC, protocol);
}

int connect_tcp(const std::string& host, int port, std::string* error) {
  std::string lookup_error;
  AddressList list = resolve_tcp(host, port, AddressUse::Connect, lookup_error);
  if (!list) {
    if (error) *error = lookup_error;
    return -1;
  }
  int fd = -1;
  int last_errno = 0;
  for (addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
    fd = open_stream_socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    if (connect_interruptible(fd, ai->ai_addr, ai->ai_addrlen)) break;
    last_errno = errno;
    close(fd);
    fd = -1;
  }
  if (fd < 0 && error) *error = std::strerror(last_errno);
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::size_t send_until(int fd, std::string_view data,
                       std::chrono::steady_clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
  }
  return sent;
}

ssize_t read_some(int fd, char* buf, std::size_t n) {
  ssize_t r;
  do {
    r = recv(fd, buf, n, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

void shutdown_socket(int fd) {
  shutdown(fd, SHUT_RDWR);
}

void close_socket(int fd) {
  close(fd);
}

}  // namespace taluvo
