// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cstdint>

#include "net/socket.h"
#include "support/test_socket.h"

namespace taluvo::testing {
namespace {

// Handles travel through the tests as int; going through unsigned widens one back to a SOCKET
// without sign extension.
SOCKET raw(int fd) {
  return static_cast<SOCKET>(static_cast<unsigned>(fd));
}

void set_blocking(int fd, bool blocking) {
  u_long nonblocking = blocking ? 0 : 1;
  ioctlsocket(raw(fd), FIONBIO, &nonblocking);
}

}  // namespace

int connect_from(const std::string& from, int port, int rcvbuf, bool wait) {
  int fd = open_stream_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd < 0) return -1;
  SOCKET s = raw(fd);
  if (rcvbuf > 0) {
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&rcvbuf), sizeof rcvbuf);
  }
  // Non-blocking before connect, so connect returns WSAEWOULDBLOCK at once and the caller may
  // choose not to wait.
  set_blocking(fd, false);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
       WSAGetLastError() != WSAEWOULDBLOCK)) {
    close_socket(fd);
    return -1;
  }
  if (!wait) return fd;
  // A refused connection shows as an error, not as writable.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval limit{10, 0};
  // With one socket in two sets, a count of 1 means it landed in exactly one, and FD_ISSET then
  // rules out the error set; Winsock ignores select's first argument.
  if (select(0, nullptr, &writable, &failed, &limit) != 1 || !FD_ISSET(s, &writable)) {
    close_socket(fd);
    return -1;
  }
  set_blocking(fd, true);
  return fd;
}

void set_receive_timeout(int fd, int seconds) {
  // Winsock takes these timeouts as a DWORD of milliseconds rather than a timeval, so 5 seconds
  // becomes 5000.
  DWORD ms = static_cast<DWORD>(seconds) * 1000;
  setsockopt(raw(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

void set_send_timeout(int fd, int seconds) {
  DWORD ms = static_cast<DWORD>(seconds) * 1000;
  setsockopt(raw(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

void shut_write(int fd) {
  shutdown(raw(fd), SD_SEND);
}

void close_reset(int fd) {
  linger l{1, 0};
  setsockopt(raw(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  close_socket(fd);
}

void set_nonblocking(int fd) {
  set_blocking(fd, false);
}

long send_nonblocking(int fd, const char* data, std::size_t n) {
  // No send flag is passed, so the write is non-blocking only when the socket already is, as
  // set_nonblocking or connect_from without wait leave it; would-block and every other error both
  // come back as -1.
  int sent = send(raw(fd), data, static_cast<int>(n), 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

bool wait_ready(int fd, bool write, int ms) {
  // WSAPoll also counts an error or hang-up as a ready handle, so true means only that something
  // happened on it.
  WSAPOLLFD p{raw(fd), static_cast<short>(write ? POLLWRNORM : POLLRDNORM), 0};
  return WSAPoll(&p, 1, ms) == 1;
}

}  // namespace taluvo::testing
