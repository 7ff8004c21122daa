// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <climits>

#include "common/wide_win.h"
#include "net/socket.h"

namespace taluvo {
namespace {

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

void AddressListFree::operator()(AddressInfo* list) const {
  FreeAddrInfoW(list);
}

AddressList resolve_tcp(const std::string& host, int port, AddressUse use, std::string& error) {
  if (!winsock_ready()) {
    error = win32::system_message(WSASYSNOTREADY);
    return nullptr;
  }
  std::optional<std::wstring> node = win32::wide_from_utf8(host);
  if (!node) {
    error = "the host name is not valid UTF-8";
    return nullptr;
  }
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The system looks IDN names up in their IDNA form by itself; no AI_ADDRCONFIG, as on POSIX,
  // so loopback addresses are always among the answers.
  hints.ai_flags = use == AddressUse::Connect ? 0 : AI_PASSIVE | AI_NUMERICSERV;
  bool any = use == AddressUse::Listen && host.empty();
  std::wstring service = std::to_wstring(port);
  ADDRINFOW* list = nullptr;
  int rc = GetAddrInfoW(any ? nullptr : node->c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    error = win32::system_message(static_cast<DWORD>(rc));
    return nullptr;
  }
  return AddressList(list);
}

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

int connect_tcp(const std::string& host, int port, std::string* error) {
  std::string lookup_error;
  AddressList list = resolve_tcp(host, port, AddressUse::Connect, lookup_error);
  if (!list) {
    if (error) *error = lookup_error;
    return -1;
  }
  int fd = -1;
  DWORD last_error = 0;
  for (ADDRINFOW* ai = list.get(); ai; ai = ai->ai_next) {
    fd = open_stream_socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) {
      last_error = static_cast<DWORD>(WSAGetLastError());
      continue;
    }
    if (connect(as_socket(fd), ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) break;
    last_error = static_cast<DWORD>(WSAGetLastError());
    closesocket(as_socket(fd));
    fd = -1;
  }
  if (fd < 0 && error)
    *error = last_error ? win32::system_message(last_error) : "no address to connect to";
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    int n = send(as_socket(fd), data.data(), static_cast<int>(std::min(data.size(), kMaxPiece)), 0);
    if (n == SOCKET_ERROR) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::size_t send_until(int fd, std::string_view data,
                       std::chrono::steady_clock::time_point deadline) {
  // No MSG_DONTWAIT here, and switching the socket to non-blocking would also hit the reader's
  // receives: an overlapped send is waited for until the deadline and cancelled after it.
  WSAEVENT event = WSACreateEvent();
  if (event == WSA_INVALID_EVENT) return 0;
  SOCKET s = as_socket(fd);
  std::size_t sent = 0;
  while (sent < data.size()) {
    WSABUF piece{static_cast<ULONG>(std::min(data.size() - sent, kMaxPiece)),
                 const_cast<char*>(data.data() + sent)};
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = event;
    if (WSASend(s, &piece, 1, nullptr, 0, &overlapped, nullptr) == SOCKET_ERROR &&
        WSAGetLastError() != WSA_IO_PENDING)
      break;
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    DWORD wait = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, INFINITE - 1));
    bool done = WaitForSingleObject(event, wait) == WAIT_OBJECT_0;
    if (!done) CancelIoEx(reinterpret_cast<HANDLE>(s), &overlapped);
    // After a cancel this waits for the send to give up; either way it tells how much went out.
    DWORD n = 0, flags = 0;
    bool ok = WSAGetOverlappedResult(s, &overlapped, &n, TRUE, &flags);
    sent += n;
    if (!ok || !done) break;
    WSAResetEvent(event);
  }
  WSACloseEvent(event);
  return sent;
}

ssize_t read_some(int fd, char* buf, std::size_t n) {
  int r = recv(as_socket(fd), buf, static_cast<int>(std::min(n, kMaxPiece)), 0);
  return r == SOCKET_ERROR ? -1 : r;
}

void shutdown_socket(int fd) {
  shutdown(as_socket(fd), SD_BOTH);
  // A receive already waiting is not woken by the shutdown alone here: it is cancelled.
  CancelIoEx(reinterpret_cast<HANDLE>(as_socket(fd)), nullptr);
}

void close_socket(int fd) {
  closesocket(as_socket(fd));
}

}  // namespace taluvo
