// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <climits>

#include "common/wide_win.h"
#include "net/socket_sys.h"

namespace taluvo {
namespace {

static_assert(sizeof(sockaddr_storage) <= TcpAddress::kCapacity);

// Counts passed to Winsock are ints or ULONGs.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

// Started once, before the first socket call, and kept for the life of the process.
bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// The one place where the int of the API turns back into a SOCKET.
SOCKET as_socket(int fd) {
  return static_cast<SOCKET>(static_cast<unsigned>(fd));
}

}  // namespace

int open_stream_socket(int family, int type, int protocol) {
  if (!winsock_ready()) return -1;
  // Overlapped, as socket() makes them: a send may then run while another thread's receive
  // waits, and send_until can bound a send in time.
  SOCKET s = WSASocketW(family, type, protocol, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return -1;
  if (s > static_cast<SOCKET>(INT_MAX)) {
    closesocket(s);
    WSASetLastError(WSAEMFILE);
    return -1;
  }
  return static_cast<int>(s);
}

void shutdown_socket(int fd) {
  shutdown(as_socket(fd), SD_BOTH);
  // A receive already waiting is not woken by the shutdown alone here: it is cancelled.
  CancelIoEx(reinterpret_cast<HANDLE>(as_socket(fd)), nullptr);
}

void close_socket(int fd) {
  closesocket(as_socket(fd));
}

namespace sys {

std::vector<TcpAddress> resolve(const std::string* host, const std::string& service, AddressUse use,
                                std::string& error) {
  if (!winsock_ready()) {
    error = win32::system_message(WSASYSNOTREADY);
    return {};
  }
  std::optional<std::wstring> node = win32::wide_from_utf8(host ? *host : std::string());
  if (!node) {
    error = "the host name is not valid UTF-8";
    return {};
  }
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The system looks IDN names up in their IDNA form by itself; no AI_ADDRCONFIG, as on POSIX,
  // so loopback addresses are always among the answers.
  hints.ai_flags = use == AddressUse::Connect ? 0 : AI_PASSIVE | AI_NUMERICSERV;
  std::wstring wide_service(service.begin(), service.end());
  ADDRINFOW* list = nullptr;
  int rc = GetAddrInfoW(host ? node->c_str() : nullptr, wide_service.c_str(), &hints, &list);
  if (rc != 0) {
    error = win32::system_message(static_cast<DWORD>(rc));
    return {};
  }
  std::vector<TcpAddress> addresses = copy_addresses(list);
  FreeAddrInfoW(list);
  return addresses;
}

// Connections go where they are told.
std::optional<std::string> fixed_peer() {
  return std::nullopt;
}

bool connect_socket(int fd, const TcpAddress& address) {
  return connect(as_socket(fd), address.address(), static_cast<int>(address.length)) == 0;
}

std::ptrdiff_t send_some(int fd, std::string_view data) {
  int n = send(as_socket(fd), data.data(), static_cast<int>(std::min(data.size(), kMaxPiece)), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

// No MSG_DONTWAIT here, and switching the socket to non-blocking would also hit the reader's
// receives: an overlapped send is waited for until the deadline and cancelled after it.
SendStep send_before(int fd, std::string_view data,
                     std::chrono::steady_clock::time_point deadline) {
  WSAEVENT event = WSACreateEvent();
  if (event == WSA_INVALID_EVENT) return {};
  SOCKET s = as_socket(fd);
  WSABUF piece{static_cast<ULONG>(std::min(data.size(), kMaxPiece)),
               const_cast<char*>(data.data())};
  WSAOVERLAPPED overlapped{};
  overlapped.hEvent = event;
  SendStep step;
  if (WSASend(s, &piece, 1, nullptr, 0, &overlapped, nullptr) != SOCKET_ERROR ||
      WSAGetLastError() == WSA_IO_PENDING) {
    std::chrono::milliseconds left = time_left(deadline);
    DWORD wait = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, INFINITE - 1));
    bool done = WaitForSingleObject(event, wait) == WAIT_OBJECT_0;
    if (!done) CancelIoEx(reinterpret_cast<HANDLE>(s), &overlapped);
    // After a cancel this waits for the send to give up; either way it tells how much went out.
    DWORD n = 0, flags = 0;
    bool ok = WSAGetOverlappedResult(s, &overlapped, &n, TRUE, &flags);
    step = {n, ok && done};
  }
  WSACloseEvent(event);
  return step;
}

std::ptrdiff_t receive_some(int fd, char* buf, std::size_t n) {
  int r = recv(as_socket(fd), buf, static_cast<int>(std::min(n, kMaxPiece)), 0);
  return r == SOCKET_ERROR ? -1 : r;
}

// Winsock calls are not cut short by signals.
bool interrupted() {
  return false;
}

int last_error() {
  return WSAGetLastError();
}

std::string error_text(int code) {
  return win32::system_message(static_cast<DWORD>(code));
}

}  // namespace sys
}  // namespace taluvo
