#include "server/server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "net/line_reader.h"
#include "net/socket.h"
#include "server/game.h"
#include "server/line_log.h"
#include "server/token.h"

namespace taluvo::server {
namespace {

using Clock = std::chrono::steady_clock;

// One client. The reader thread feeds the game; the writer thread drains a bounded outbox so a
// client that stops reading can never hold up the game or the other clients.
struct Connection {
  Connection(ConnId id, int fd, std::size_t limit) : id(id), fd(fd), limit(limit) {}
  ~Connection() { close(fd); }

  // False when the outbox is over its limit: the connection is then being dropped.
  bool enqueue(std::string line) {
    std::lock_guard<std::mutex> lock(mutex);
    if (closing) return true;
    if (queued + line.size() > limit) {
      closing = true;
      ::shutdown(fd, SHUT_RDWR);
      cv.notify_all();
      return false;
    }
    queued += line.size();
    outbox.push_back(std::move(line));
    cv.notify_all();
    return true;
  }

  void drop() {
    std::lock_guard<std::mutex> lock(mutex);
    closing = true;
    ::shutdown(fd, SHUT_RDWR);  // wakes the reader; the descriptor stays ours until destruction
    cv.notify_all();
  }

  const ConnId id;
  const int fd;
  const std::size_t limit;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> outbox;
  std::size_t queued = 0;
  bool closing = false;
  std::thread reader;
  std::thread writer;
  std::atomic<bool> finished{false};
};

std::string format_address(const sockaddr* addr) {
  char host[NI_MAXHOST] = "";
  char port[NI_MAXSERV] = "";
  socklen_t len = addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  getnameinfo(addr, len, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
  if (addr->sa_family == AF_INET6) return std::string("[") + host + "]:" + port;
  return std::string(host) + ":" + port;
}

int listen_on(const std::string& host, int port, std::string& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) throw std::runtime_error(host + ": " + gai_strerror(rc));
  std::string error = "no address";
  int fd = -1;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, 64) == 0) break;
    error = std::strerror(errno);
    close(fd);
    fd = -1;
  }
  freeaddrinfo(list);
  if (fd < 0) throw std::runtime_error(host + ":" + service + ": " + error);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  address = format_address(reinterpret_cast<sockaddr*>(&bound));
  return fd;
}

}  // namespace

struct Server::Impl {
  explicit Impl(ServerOptions o)
      : options(std::move(o)),
        log(options.log_path.empty() ? std::make_unique<LineLog>()
                                     : std::make_unique<LineLog>(options.log_path)),
        seed(options.seed ? *options.seed : random_seed()),
        game(GameOptions{options.bots, options.rounds, options.bot_delay_ms, seed, random_token}),
        started(Clock::now()) {
    listen_fd = listen_on(options.host, options.port, address);
    wake_fd = eventfd(0, EFD_CLOEXEC);
    if (wake_fd < 0) {
      close(listen_fd);
      throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    }
  }
  ~Impl() {
    close(wake_fd);
    close(listen_fd);
  }

  std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  }

  void wake() {
    std::uint64_t one = 1;
    ssize_t n = write(wake_fd, &one, sizeof one);
    (void)n;  // a full counter means a wake-up is pending anyway
  }

  // Runs one step of the game and hands out what it produced. Called with game_mutex held;
  // everything it does under the lock is non-blocking.
  template <typename Step>
  void with_game(ConnId conn, Step step) {
    try {
      step();
    } catch (const std::exception& e) {
      game.discard_actions();
      log->note(conn, std::string("error: ") + e.what());
      return;
    }
    for (Action& a : game.take_actions()) {
      auto it = live.find(a.conn);
      switch (a.kind) {
        case Action::Kind::send:
          if (it != live.end() && !it->second->enqueue(std::move(a.text))) {
            log->note(a.conn, "outbox full: dropping the connection");
          }
          break;
        case Action::Kind::close:
          log->note(a.conn, a.text);
          if (it != live.end()) it->second->drop();
          break;
        case Action::Kind::note:
          log->note(a.conn, a.text);
          break;
      }
    }
    timer_cv.notify_all();
  }

  void read_loop(Connection& c) {
    LineReader reader([fd = c.fd](char* buf, std::size_t n) { return read_some(fd, buf, n); });
    std::string line;
    for (;;) {
      LineReader::Status status = reader.next(line);
      if (status == LineReader::Status::TooLong) {
        log->note(c.id, "ignored: line over the length limit");
        continue;
      }
      if (status != LineReader::Status::Line) break;
      log->received(c.id, line);
      std::lock_guard<std::mutex> lock(game_mutex);
      with_game(c.id, [&] { game.receive(c.id, line, now_ms()); });
    }
    {
      std::lock_guard<std::mutex> lock(game_mutex);
      with_game(c.id, [&] { game.disconnect(c.id, now_ms()); });
      live.erase(c.id);
    }
    c.drop();
    log->note(c.id, "closed");
    c.finished = true;
    wake();
  }

  void write_loop(Connection& c) {
    for (;;) {
      std::string line;
      {
        std::unique_lock<std::mutex> lock(c.mutex);
        c.cv.wait(lock, [&] { return c.closing || !c.outbox.empty(); });
        if (c.closing) return;
        line = std::move(c.outbox.front());
        c.outbox.pop_front();
        c.queued -= line.size();
      }
      if (!send_all(c.fd, line)) {
        c.drop();
        return;
      }
      log->sent(c.id, std::string_view(line).substr(0, line.size() - 1));
    }
  }

  void timer_loop() {
    std::unique_lock<std::mutex> lock(game_mutex);
    while (!stopping) {
      std::optional<std::int64_t> due = game.next_due();
      if (due && *due <= now_ms()) {
        with_game(0, [&] { game.advance(now_ms()); });
      } else if (due) {
        timer_cv.wait_until(lock, started + std::chrono::milliseconds(*due));
      } else {
        timer_cv.wait(lock);
      }
    }
  }

  void accept_one() {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: the pending connection stays queued; give closes a moment.
        poll(nullptr, 0, 50);
      }
      return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto conn = std::make_shared<Connection>(next_id++, fd, options.outbox_limit);
    log->note(conn->id, "connected from " + format_address(reinterpret_cast<sockaddr*>(&peer)));
    {
      std::lock_guard<std::mutex> lock(game_mutex);
      live.emplace(conn->id, conn);
      with_game(conn->id, [&] { game.connect(conn->id); });
    }
    try {
      conn->writer = std::thread([this, c = conn.get()] { write_loop(*c); });
      conn->reader = std::thread([this, c = conn.get()] { read_loop(*c); });
    } catch (const std::system_error&) {
      // No thread for it: let it go as if it had closed at once.
      conn->drop();
      if (conn->writer.joinable()) conn->writer.join();
      std::lock_guard<std::mutex> lock(game_mutex);
      with_game(conn->id, [&] { game.disconnect(conn->id, now_ms()); });
      live.erase(conn->id);
      return;
    }
    std::lock_guard<std::mutex> lock(conns_mutex);
    conns.push_back(std::move(conn));
  }

  void reap(bool all) {
    std::vector<std::shared_ptr<Connection>> done;
    {
      std::lock_guard<std::mutex> lock(conns_mutex);
      for (auto it = conns.begin(); it != conns.end();) {
        if (all || (*it)->finished) {
          done.push_back(std::move(*it));
          it = conns.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& c : done) {
      if (all) c->drop();
    }
    for (auto& c : done) {
      c->reader.join();
      c->writer.join();
    }
  }

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      int r = poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) {
        std::uint64_t count;
        ssize_t n = read(wake_fd, &count, sizeof count);
        (void)n;
        reap(false);
        if (accept_stopping) break;
      }
      if (fds[0].revents) accept_one();
    }
  }

  ServerOptions options;
  std::unique_ptr<LineLog> log;
  std::uint64_t seed;
  std::string address;
  int listen_fd = -1;
  int wake_fd = -1;

  std::mutex game_mutex;  // guards game, live and stopping
  Game game;
  std::map<ConnId, std::shared_ptr<Connection>> live;
  std::condition_variable timer_cv;
  bool stopping = false;
  const Clock::time_point started;

  std::mutex conns_mutex;
  std::vector<std::shared_ptr<Connection>> conns;  // every connection whose threads run
  ConnId next_id = 1;
  std::atomic<bool> accept_stopping{false};

  std::thread accept_thread;
  std::thread timer_thread;
  bool running = false;
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() {
  stop();
}

std::string Server::address() const {
  return impl_->address;
}

int Server::port() const {
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&bound), &len);
  if (bound.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

std::uint64_t Server::seed() const {
  return impl_->seed;
}

void Server::start() {
  if (impl_->running) return;
  impl_->running = true;
  impl_->timer_thread = std::thread([this] { impl_->timer_loop(); });
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

void Server::stop() {
  Impl& s = *impl_;
  if (!s.running) return;
  s.running = false;
  s.accept_stopping = true;
  s.wake();
  s.accept_thread.join();
  s.reap(true);
  {
    std::lock_guard<std::mutex> lock(s.game_mutex);
    s.stopping = true;
  }
  s.timer_cv.notify_all();
  s.timer_thread.join();
}

}  // namespace taluvo::server
