#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "support/test_socket.h"

namespace taluvo::testing {

int connect_from(const std::string& from, int port, int rcvbuf, bool wait) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  // Thousands of attackers share few addresses: pick the port only at connect.
  int one = 1;
  setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    close(fd);
    return -1;
  }
  if (!wait) return fd;
  pollfd done{fd, POLLOUT, 0};
  int error = 0;
  socklen_t len = sizeof error;
  // Writability alone is no success: a refused or failed connect also wakes poll, and only
  // SO_ERROR tells the two apart.
  if (poll(&done, 1, 10'000) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 ||
      error != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

void set_receive_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void set_send_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void shut_write(int fd) {
  shutdown(fd, SHUT_WR);
}

void close_reset(int fd) {
  // l_onoff 1 with l_linger 0 is what turns the following close into a reset.
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

void set_nonblocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

long send_nonblocking(int fd, const char* data, std::size_t n) {
  // MSG_NOSIGNAL keeps a write to a closed peer from raising SIGPIPE, so it returns -1 with errno
  // set instead.
  return static_cast<long>(send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT));
}

bool wait_ready(int fd, bool write, int ms) {
  pollfd p{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  // poll also reports an error or hang-up as an event, so true means only that something happened
  // on the socket.
  return poll(&p, 1, ms) == 1;
}

}  // namespace taluvo::testing
