// The server's system calls on Windows: WSAPoll for waiting, a loopback datagram to itself for
// the wake-up. WSAPoll reports readiness level-triggered, as the Linux side's epoll does, so the
// loop above reads and writes without blocking alike on both; completion ports would need a
// buffer owned by every pending read and write instead, for a few dozen connections.
// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "common/wide_win.h"
#include "net/socket.h"
#include "server/admission.h"
#include "server/server_sys.h"

namespace taluvo::server::sys {
namespace {

SOCKET raw(Socket s) {
  return static_cast<SOCKET>(s);
}

// Started once, before the first socket call, and kept for the life of the process.
void start_winsock() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!ready) throw std::runtime_error("Winsock: " + win32::system_message(WSASYSNOTREADY));
}

std::string error_text() {
  return win32::system_message(static_cast<DWORD>(WSAGetLastError()));
}

// A socket no child process inherits, without blocking; INVALID_SOCKET on failure.
SOCKET open_socket(int family, int type, int protocol) {
  SOCKET s = WSASocketW(family, type, protocol, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return s;
  u_long one = 1;
  ioctlsocket(s, FIONBIO, &one);
  return s;
}

std::string address_text(const sockaddr* addr) {
  char text[INET6_ADDRSTRLEN] = "";
  if (addr->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
    return text;
  }
  if (addr->sa_family != AF_INET6) return {};
  const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
  } else {
    inet_ntop(AF_INET6, &a, text, sizeof text);
  }
  return text;
}

int port_of(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
}

std::string format_address(const sockaddr_storage& addr) {
  std::string ip = address_text(reinterpret_cast<const sockaddr*>(&addr));
  std::string port = std::to_string(port_of(addr));
  if (addr.ss_family == AF_INET6) return "[" + ip + "]:" + port;
  return ip + ":" + port;
}

sockaddr_storage bound_of(Socket s) {
  sockaddr_storage bound{};
  int len = sizeof bound;
  getsockname(raw(s), reinterpret_cast<sockaddr*>(&bound), &len);
  return bound;
}

}  // namespace

Socket listen_on(const std::string& host, int port, std::string& address) {
  start_winsock();
  std::string error;
  std::vector<TcpAddress> list = resolve_tcp(host, port, AddressUse::Listen, error);
  if (list.empty()) throw std::runtime_error(host + ": " + error);
  error = "no address";
  SOCKET s = INVALID_SOCKET;
  for (const TcpAddress& a : list) {
    s = open_socket(a.family, a.socktype, a.protocol);
    if (s == INVALID_SOCKET) continue;
    // Nobody else may bind the same port beside us, as another program could with
    // SO_REUSEADDR here; "::" takes IPv4 too, as on Linux.
    BOOL on = TRUE, off = FALSE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    if (a.family == AF_INET6) {
      setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
    }
    if (bind(s, a.address(), static_cast<int>(a.length)) == 0 && listen(s, 1024) == 0) break;
    error = error_text();
    closesocket(s);
    s = INVALID_SOCKET;
  }
  if (s == INVALID_SOCKET) {
    throw std::runtime_error(host + ":" + std::to_string(port) + ": " + error);
  }
  address = format_address(bound_of(static_cast<Socket>(s)));
  return static_cast<Socket>(s);
}

int bound_port(Socket s) {
  return port_of(bound_of(s));
}

std::string bound_ip(Socket s) {
  sockaddr_storage bound = bound_of(s);
  return address_text(reinterpret_cast<sockaddr*>(&bound));
}

Accept accept_one(Socket listener, Socket& out, Peer& peer) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  SOCKET s = accept(raw(listener), reinterpret_cast<sockaddr*>(&addr), &len);
  if (s != INVALID_SOCKET) {
    // The listener's mode is passed on, but not necessarily its keeping from child processes.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    u_long one = 1;
    ioctlsocket(s, FIONBIO, &one);
    out = static_cast<Socket>(s);
    peer.text = format_address(addr);
    peer.ip = address_text(reinterpret_cast<sockaddr*>(&addr));
    peer.key = address_key(peer.ip);
    return Accept::Accepted;
  }
  switch (WSAGetLastError()) {
    case WSAEINTR:
    case WSAECONNRESET:  // reset by the peer before it was taken
      return Accept::Retry;
    case WSAEMFILE:
    case WSAENOBUFS:
      return Accept::OutOfDescriptors;
    default:
      return Accept::Empty;
  }
}

Socket reserve_descriptor() {
  start_winsock();
  SOCKET s = open_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

void shed_one(Socket listener, Socket& reserve) {
  if (reserve != kNoSocket) closesocket(raw(reserve));
  SOCKET s = accept(raw(listener), nullptr, nullptr);
  if (s != INVALID_SOCKET) closesocket(s);
  reserve = reserve_descriptor();
}

void tune(Socket s, int send_buffer) {
  BOOL one = TRUE;
  setsockopt(raw(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  setsockopt(raw(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&send_buffer),
             sizeof send_buffer);
}

long receive(Socket s, char* buf, std::size_t n) {
  int got = recv(raw(s), buf, static_cast<int>(std::min<std::size_t>(n, 1u << 30)), 0);
  if (got >= 0) return got;
  return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kFailed;
}

long send_pieces(Socket s, const std::string_view* pieces, std::size_t count) {
  constexpr std::size_t kMaxBufs = 64;
  WSABUF bufs[kMaxBufs];
  count = std::min(count, kMaxBufs);
  for (std::size_t i = 0; i < count; ++i) {
    bufs[i].buf = const_cast<char*>(pieces[i].data());
    bufs[i].len = static_cast<ULONG>(std::min<std::size_t>(pieces[i].size(), 1u << 30));
  }
  DWORD sent = 0;
  if (WSASend(raw(s), bufs, static_cast<DWORD>(count), &sent, 0, nullptr, nullptr) == 0) {
    return static_cast<long>(sent);
  }
  return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kFailed;
}

void send_now(Socket s, std::string_view bytes) {
  send(raw(s), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30)), 0);
}

void read_away(Socket s, char* buf, std::size_t n, int times) {
  int size = static_cast<int>(std::min<std::size_t>(n, 1u << 30));
  for (int i = 0; i < times; ++i) {
    if (recv(raw(s), buf, size, 0) <= 0) break;
  }
}

void close_socket(Socket s) {
  closesocket(raw(s));
}

std::vector<std::string> interface_addresses() {
  std::vector<std::string> out;
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  std::vector<unsigned char> buffer(16 * 1024);
  ULONG size = static_cast<ULONG>(buffer.size());
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the calls: a few tries.
  for (int i = 0; i < 4 && rc == ERROR_BUFFER_OVERFLOW; ++i) {
    buffer.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
    for (IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next) {
      if (!u->Address.lpSockaddr) continue;
      std::string ip = address_text(u->Address.lpSockaddr);
      if (!ip.empty() && std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
    }
  }
  return out;
}

namespace {

std::optional<sockaddr_storage> parse_ip(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  std::string z(text);
  sockaddr_storage addr{};
  if (inet_pton(AF_INET, z.c_str(), &reinterpret_cast<sockaddr_in&>(addr).sin_addr) == 1) {
    addr.ss_family = AF_INET;
  } else if (inet_pton(AF_INET6, z.c_str(), &reinterpret_cast<sockaddr_in6&>(addr).sin6_addr) ==
             1) {
    addr.ss_family = AF_INET6;
  } else {
    return std::nullopt;
  }
  return addr;
}

}  // namespace

std::optional<std::string> canonical_ip(std::string_view text) {
  std::optional<sockaddr_storage> addr = parse_ip(text);
  if (!addr) return std::nullopt;
  return address_text(reinterpret_cast<sockaddr*>(&*addr));
}

std::optional<std::vector<std::uint8_t>> ip_bytes(std::string_view text) {
  std::optional<sockaddr_storage> addr = parse_ip(text);
  if (!addr) return std::nullopt;
  if (addr->ss_family == AF_INET) {
    const auto* b =
        reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<sockaddr_in&>(*addr).sin_addr);
    return std::vector<std::uint8_t>(b, b + 4);
  }
  const in6_addr& a = reinterpret_cast<sockaddr_in6&>(*addr).sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&a)) return std::vector<std::uint8_t>(a.s6_addr + 12, a.s6_addr + 16);
  return std::vector<std::uint8_t>(a.s6_addr, a.s6_addr + 16);
}

std::string ip_text(const std::vector<std::uint8_t>& bytes) {
  char text[INET6_ADDRSTRLEN] = "";
  if (bytes.size() != 4 && bytes.size() != 16) return {};
  inet_ntop(bytes.size() == 4 ? AF_INET : AF_INET6, bytes.data(), text, sizeof text);
  return text;
}

// ---- the poller ----

namespace {

// While a socket is parked (below), the wait looks at it again this often.
constexpr int kParkedRecheckMs = 50;

}  // namespace

struct Poller::Impl {
  struct Entry {
    std::uint64_t key = 0;
    bool read = false;
    bool write = false;
    // WSAPoll reports a peer's end of its sending (POLLHUP) whatever was asked for, and on
    // every wait: a socket that has only that to tell is looked at now and then instead.
    bool parked = false;
  };
  SOCKET wake = INVALID_SOCKET;  // connected to itself: what it sends, it receives
  std::unordered_map<SOCKET, Entry> entries;
  std::vector<WSAPOLLFD> fds;
  std::vector<SOCKET> parked;

  static short events_of(const Entry& e) {
    return static_cast<short>((e.read ? POLLRDNORM : 0) | (e.write ? POLLWRNORM : 0));
  }

  // What `revents` tells the loop for `e`; false for nothing. May park it.
  static bool report(Entry& e, short revents, std::vector<Event>& events) {
    bool failed = (revents & (POLLERR | POLLNVAL)) != 0;
    bool readable = failed || (e.read && (revents & (POLLRDNORM | POLLHUP)));
    bool writable = failed || (e.write && (revents & POLLWRNORM));
    if (!readable && !writable) {
      if (revents & POLLHUP) e.parked = true;
      return false;
    }
    e.parked = false;
    events.push_back({e.key, readable, writable});
    return true;
  }
};

Poller::Poller() : impl_(std::make_unique<Impl>()) {
  start_winsock();
  // The wake-up: a datagram socket on loopback connected to itself, so it hears only itself.
  SOCKET s = open_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    std::string error = error_text();
    if (s != INVALID_SOCKET) closesocket(s);
    throw std::runtime_error("event loop: " + error);
  }
  impl_->wake = s;
  impl_->entries[s] = {kWakeKey, true, false, false};
}

Poller::~Poller() {
  closesocket(impl_->wake);
}

bool Poller::add(Socket s, std::uint64_t key, bool read, bool write) {
  return impl_->entries.try_emplace(raw(s), Impl::Entry{key, read, write, false}).second;
}

bool Poller::change(Socket s, std::uint64_t key, bool read, bool write) {
  auto it = impl_->entries.find(raw(s));
  if (it == impl_->entries.end()) return false;
  it->second = {key, read, write, false};
  return true;
}

void Poller::remove(Socket s) {
  impl_->entries.erase(raw(s));
}

bool Poller::wait(int timeout_ms, std::vector<Event>& events, std::string& error) {
  events.clear();
  Impl& m = *impl_;
  m.fds.clear();
  m.parked.clear();
  for (const auto& [s, e] : m.entries) {
    if (e.parked) {
      m.parked.push_back(s);
    } else if (Impl::events_of(e) != 0) {
      m.fds.push_back({s, Impl::events_of(e), 0});
    }
  }
  if (!m.parked.empty() && (timeout_ms < 0 || timeout_ms > kParkedRecheckMs)) {
    timeout_ms = kParkedRecheckMs;
  }
  int n = WSAPoll(m.fds.data(), static_cast<ULONG>(m.fds.size()), timeout_ms);
  if (n == SOCKET_ERROR) {
    error = error_text();
    return false;
  }
  // The parked ones once more, without waiting: what they were asked for may have come.
  std::size_t first_parked = m.fds.size();
  for (SOCKET s : m.parked) m.fds.push_back({s, Impl::events_of(m.entries[s]), 0});
  if (first_parked < m.fds.size()) {
    WSAPoll(m.fds.data() + first_parked, static_cast<ULONG>(m.fds.size() - first_parked), 0);
  }
  for (const WSAPOLLFD& p : m.fds) {
    if (p.revents == 0) continue;
    Impl::Entry& e = m.entries[p.fd];
    if (!Impl::report(e, p.revents, events)) continue;
    if (e.key == kWakeKey) {
      char drain[64];
      while (recv(m.wake, drain, sizeof drain, 0) > 0) {
      }
    }
  }
  return true;
}

void Poller::wake() {
  char one = 1;
  send(impl_->wake, &one, 1, 0);  // a full buffer means a wake-up is pending anyway
}

}  // namespace taluvo::server::sys
