// The server's system calls on Linux: epoll for waiting, an eventfd for the wake-up.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "net/socket.h"
#include "server/admission.h"
#include "server/server_sys.h"

namespace taluvo::server::sys {
namespace {

int fd_of(Socket s) {
  return static_cast<int>(s);
}

std::string format_address(const sockaddr* addr) {
  char host[NI_MAXHOST] = "";
  char port[NI_MAXSERV] = "";
  socklen_t len = addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  getnameinfo(addr, len, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
  if (addr->sa_family == AF_INET6) return std::string("[") + host + "]:" + port;
  return std::string(host) + ":" + port;
}

// Gives the address without its port. An IPv4 address mapped into IPv6 (::ffff:a.b.c.d) is written
// as plain IPv4, so a client reaching a "::" listener over IPv4 gets the same ip and admission key
// as over an IPv4 listener. Other families give an empty string, which callers use to skip them.
std::string address_text(const sockaddr* addr) {
  char text[INET6_ADDRSTRLEN] = "";
  if (addr->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
    return text;
  }
  if (addr->sa_family != AF_INET6) return {};
  const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    // Bytes 12 to 15 of a mapped address hold the IPv4 address.
    inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
  } else {
    inet_ntop(AF_INET6, &a, text, sizeof text);
  }
  return text;
}

}  // namespace

// Tries each resolved address in turn, and the first that both binds and listens wins. `error`
// keeps the last bind or listen failure, or "no address" when socket() failed for every entry,
// since that path does not record errno.
Socket listen_on(const std::string& host, int port, std::string& address) {
  std::string error;
  std::vector<TcpAddress> list = resolve_tcp(host, port, AddressUse::Listen, error);
  if (list.empty()) throw std::runtime_error(host + ": " + error);
  error = "no address";
  int fd = -1;
  for (const TcpAddress& a : list) {
    fd = socket(a.family, a.socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.protocol);
    if (fd < 0) continue;
    int one = 1;
    // Lets a restarted server bind the port again while connections from the last run still linger
    // in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A deep queue: a burst of connections waits for the loop instead of being retried later.
    if (bind(fd, a.address(), static_cast<socklen_t>(a.length)) == 0 && listen(fd, 1024) == 0)
      break;
    error = std::strerror(errno);
    close(fd);
    fd = -1;
  }
  if (fd < 0) throw std::runtime_error(host + ":" + std::to_string(port) + ": " + error);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  // Reads back the address really bound, which gives the actual port when port 0 was asked for.
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  address = format_address(reinterpret_cast<sockaddr*>(&bound));
  return fd;
}

int bound_port(Socket s) {
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(fd_of(s), reinterpret_cast<sockaddr*>(&bound), &len);
  if (bound.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

std::string bound_ip(Socket s) {
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(fd_of(s), reinterpret_cast<sockaddr*>(&bound), &len);
  return address_text(reinterpret_cast<sockaddr*>(&bound));
}

// accept4 sets non-blocking and close-on-exec on the new socket in the same call. ECONNABORTED
// means that one connection went away before it was taken, so the queue may still hold more.
// Descriptor exhaustion goes to the caller for shed_one(), and anything else, EAGAIN included,
// means nothing is waiting.
Accept accept_one(Socket listener, Socket& out, Peer& peer) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int fd = accept4(fd_of(listener), reinterpret_cast<sockaddr*>(&addr), &len,
                   SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) {
    out = fd;
    peer.text = format_address(reinterpret_cast<sockaddr*>(&addr));
    peer.ip = address_text(reinterpret_cast<sockaddr*>(&addr));
    peer.key = address_key(peer.ip);
    return Accept::Accepted;
  }
  if (errno == EINTR || errno == ECONNABORTED) return Accept::Retry;
  if (errno == EMFILE || errno == ENFILE) return Accept::OutOfDescriptors;
  return Accept::Empty;
}

// /dev/null is opened only to hold one descriptor slot. On failure this gives -1, which shed_one()
// checks.
Socket reserve_descriptor() {
  return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// The order matters: the reserve is closed first, so that accept4 has a free slot. The connection
// is dropped at once, and the reserve is taken back. If reopening fails, the reserve stays -1 and
// the next shed only accepts.
void shed_one(Socket listener, Socket& reserve) {
  if (reserve >= 0) close(fd_of(reserve));
  int fd = accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) close(fd);
  reserve = reserve_descriptor();
}

void tune(Socket s, int send_buffer) {
  int one = 1;
  setsockopt(fd_of(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fd_of(s), SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
}

// EINTR is retried. A 0 passes through unchanged as the end of the stream.
long receive(Socket s, char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = recv(fd_of(s), buf, n, 0);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
  }
}

// Sends at most 64 pieces per call, and a partial write returns fewer bytes than offered. The
// caller must advance through its pieces by the returned count. MSG_NOSIGNAL keeps a write to a
// closed peer from raising SIGPIPE.
long send_pieces(Socket s, const std::string_view* pieces, std::size_t count) {
  constexpr std::size_t kMaxIov = 64;
  iovec iov[kMaxIov];
  count = std::min(count, kMaxIov);
  for (std::size_t i = 0; i < count; ++i) {
    // iovec takes a non-const pointer, but sendmsg only reads through it.
    iov[i].iov_base = const_cast<char*>(pieces[i].data());
    iov[i].iov_len = pieces[i].size();
  }
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = count;
  for (;;) {
    ssize_t n = sendmsg(fd_of(s), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
  }
}

// A short or failed write is dropped silently. Only bytes whose loss is acceptable belong here.
void send_now(Socket s, std::string_view bytes) {
  ssize_t n = send(fd_of(s), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)n;
}

void read_away(Socket s, char* buf, std::size_t n, int times) {
  for (int i = 0; i < times; ++i) {
    // Stops at the end of the stream, at an error, or once nothing is waiting, since MSG_DONTWAIT
    // makes recv return -1 there.
    if (recv(fd_of(s), buf, n, MSG_DONTWAIT) <= 0) break;
  }
}

void close_socket(Socket s) {
  close(fd_of(s));
}

std::vector<std::string> interface_addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // Some interface entries carry no address. Non-IP families come back empty from address_text
    // and are skipped below, as are duplicates.
    if (!i->ifa_addr) continue;
    std::string ip = address_text(i->ifa_addr);
    if (!ip.empty() && std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
  }
  freeifaddrs(list);
  return out;
}

namespace {

std::optional<sockaddr_storage> parse_ip(std::string_view text) {
  // Empty or overlong text is rejected before it is copied into the NUL-terminated string that
  // inet_pton needs. IPv4 is tried first.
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

// The bytes are in network order, as inet_pton stored them.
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

struct Poller::Impl {
  int epoll_fd = -1;
  int wake_fd = -1;
  // Up to 256 events per wait. Being level-triggered, any ready sockets beyond that show up again
  // on the next wait.
  std::vector<epoll_event> ready = std::vector<epoll_event>(256);

  // The key comes back in data.u64 with each event. Without EPOLLET the registration is
  // level-triggered. epoll reports EPOLLHUP and EPOLLERR even when neither read nor write is asked
  // for.
  bool control(int op, Socket s, std::uint64_t key, bool read, bool write) {
    epoll_event ev{};
    ev.events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
    ev.data.u64 = key;
    return epoll_ctl(epoll_fd, op, fd_of(s), &ev) == 0;
  }
};

Poller::Poller() : impl_(std::make_unique<Impl>()) {
  impl_->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  impl_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // errno still holds the failing call's reason when it is read. Whatever was opened is closed
  // before the throw.
  if (impl_->epoll_fd < 0 || impl_->wake_fd < 0 ||
      !impl_->control(EPOLL_CTL_ADD, impl_->wake_fd, kWakeKey, true, false)) {
    std::string error = std::strerror(errno);
    if (impl_->epoll_fd >= 0) close(impl_->epoll_fd);
    if (impl_->wake_fd >= 0) close(impl_->wake_fd);
    throw std::runtime_error("event loop: " + error);
  }
}

// Only the poller's own descriptors are closed here. Registered sockets stay with their owner.
Poller::~Poller() {
  close(impl_->wake_fd);
  close(impl_->epoll_fd);
}

bool Poller::add(Socket s, std::uint64_t key, bool read, bool write) {
  return impl_->control(EPOLL_CTL_ADD, s, key, read, write);
}

bool Poller::change(Socket s, std::uint64_t key, bool read, bool write) {
  return impl_->control(EPOLL_CTL_MOD, s, key, read, write);
}

void Poller::remove(Socket s) {
  // Errors are ignored, for example for a socket that was never added.
  epoll_ctl(impl_->epoll_fd, EPOLL_CTL_DEL, fd_of(s), nullptr);
}

bool Poller::wait(int timeout_ms, std::vector<Event>& events, std::string& error) {
  events.clear();
  int n = epoll_wait(impl_->epoll_fd, impl_->ready.data(), static_cast<int>(impl_->ready.size()),
                     timeout_ms);
  if (n < 0) {
    // A signal interrupting the wait counts as success with no events, so the loop simply waits
    // again.
    if (errno == EINTR) return true;
    error = std::strerror(errno);
    return false;
  }
  for (int i = 0; i < n; ++i) {
    const epoll_event& e = impl_->ready[static_cast<std::size_t>(i)];
    if (e.data.u64 == kWakeKey) {
      std::uint64_t count;
      // Reading resets the eventfd counter to zero. Without this, the level-triggered wake-up
      // would fire on every wait. The event is still passed on below.
      ssize_t r = read(impl_->wake_fd, &count, sizeof count);
      (void)r;
    }
    // Hang-up and error count as readable, so the caller's next receive() returns 0 or kFailed and
    // the connection is closed.
    events.push_back({e.data.u64, (e.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0,
                      (e.events & EPOLLOUT) != 0});
  }
  return true;
}

void Poller::wake() {
  std::uint64_t one = 1;
  // Each write adds 1 to the counter, so several wakes before one wait collapse into a single
  // event.
  ssize_t n = write(impl_->wake_fd, &one, sizeof one);
  (void)n;  // a full counter means a wake-up is pending anyway
}

}  // namespace taluvo::server::sys
