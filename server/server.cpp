#include "server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/socket.h"
#include "server/admission.h"
#include "server/game.h"
#include "server/line_log.h"
#include "server/line_splitter.h"
#include "server/outbox.h"
#include "server/token.h"
#include "server/web.h"

namespace taluvo::server {
namespace {

using Clock = std::chrono::steady_clock;

// One read and a few lines per connection and turn: a peer that streams bytes or floods lines
// cannot keep the others waiting. An honest client sends one line at a time.
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kLinesPerTurn = 16;
constexpr int kMaxEvents = 256;
constexpr int kAcceptsPerTurn = 64;
constexpr int kMaxIov = 64;
// The kernel's share of what waits for one client (it doubles this): plenty for a game's lines,
// and a peer that stops reading holds this much, not the megabytes autotuning would give it.
constexpr int kSendBuffer = 64 * 1024;
constexpr std::uint64_t kListenKey = 0;  // connection ids start at 1
constexpr std::uint64_t kWakeKey = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kWebListenKey = kWakeKey - 1;
// The largest file of the page served; the page's own files are a few megabytes.
constexpr std::size_t kMaxPageFile = 32u << 20;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// How a connection speaks: game lines on TCP; on the web port, one HTTP request, which may
// turn it into a WebSocket that carries the same lines as frames.
enum class Wire { Tcp, Http, WebSocket };

struct Connection {
  Connection(ConnId id, int fd, std::string key, const ServerOptions& o, std::int64_t now,
             Wire wire)
      : id(id),
        fd(fd),
        key(std::move(key)),
        wire(wire),
        lines(o.max_line_bytes),
        outbox(o.outbox_limit),
        since_ms(now) {}
  ~Connection() { close(fd); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const ConnId id;
  const int fd;
  const std::string key;  // its address, as the admission counts it
  Wire wire;
  LineSplitter lines;
  std::string unread;  // read, but beyond this turn's share of lines
  std::uint64_t served_turn = 0;
  Outbox outbox;
  bool dirty = false;  // has lines to write once the current step is done
  bool closing = false;
  bool greeted = false;
  const std::int64_t since_ms;
  std::uint64_t accepted_turn = 0;

  // HTTP: the request head so far; once answered, the connection ends when the answer is out.
  std::string request;
  bool answered = false;
  bool peer_done = false;        // the peer ended its side meanwhile
  std::int64_t progress_ms = 0;  // the last time the answer moved
  // WebSocket: what the client sends, and the code the closing frame will carry.
  std::unique_ptr<FrameDecoder> frames;
  std::uint16_t close_code = kCloseNormal;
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
  std::string error;
  std::vector<TcpAddress> list = resolve_tcp(host, port, AddressUse::Listen, error);
  if (list.empty()) throw std::runtime_error(host + ": " + error);
  error = "no address";
  int fd = -1;
  for (const TcpAddress& a : list) {
    fd = socket(a.family, a.socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.protocol);
    if (fd < 0) continue;
    int one = 1;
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
        game(GameOptions{options.bots, options.rounds, options.bot_delay_ms, seed, random_token,
                         options.max_seats_per_address, options.start_countdown_ms,
                         options.lines_per_second}),
        started(Clock::now()),
        read_buf(kReadChunk),
        peers(options.address_window_ms) {
    if (!options.web_dir.empty()) {
      struct stat st {};
      if (stat(options.web_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw std::runtime_error(options.web_dir + ": not a directory");
      }
    }
    listen_fd = listen_on(options.host, options.port, address);
    if (options.web_port) {
      try {
        web_listen_fd = listen_on(options.host, *options.web_port, web_address);
      } catch (...) {
        close_fds();
        throw;
      }
    }
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    // Held in reserve: with every descriptor taken, it is given up to accept and shed a peer.
    spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (wake_fd < 0 || epoll_fd < 0 || !watch(listen_fd, kListenKey, EPOLLIN) ||
        !watch(wake_fd, kWakeKey, EPOLLIN) ||
        (web_listen_fd >= 0 && !watch(web_listen_fd, kWebListenKey, EPOLLIN))) {
      std::string error = std::strerror(errno);
      close_fds();
      throw std::runtime_error("event loop: " + error);
    }
  }
  ~Impl() {
    conns.clear();
    close_fds();
  }

  void close_fds() {
    for (int fd : {spare_fd, epoll_fd, wake_fd, listen_fd, web_listen_fd}) {
      if (fd >= 0) close(fd);
    }
  }

  bool watch(int fd, std::uint64_t key, std::uint32_t events, int op = EPOLL_CTL_ADD) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = key;
    return epoll_ctl(epoll_fd, op, fd, &ev) == 0;
  }

  std::int64_t clock_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  }

  void wake() {
    std::uint64_t one = 1;
    ssize_t n = write(wake_fd, &one, sizeof one);
    (void)n;  // a full counter means a wake-up is pending anyway
  }

  Connection* find(ConnId id) {
    auto it = conns.find(id);
    return it == conns.end() ? nullptr : it->second.get();
  }

  // Runs one step of the game and hands out what it produced.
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
      switch (a.kind) {
        case Action::Kind::Send:
          if (Connection* c = find(a.conn); c && !c->closing) {
            enqueue(*c, std::move(a.line), a.state);
          }
          break;
        case Action::Kind::Close:
          log->note(a.conn, a.text);
          if (Connection* c = find(a.conn)) begin_close(*c, {});
          break;
        case Action::Kind::Note:
          log->note(a.conn, a.text);
          break;
      }
    }
    // Out at once, step by step: a peer that sends many lines in one read must not pile up
    // what the others are sent before they can read it.
    write_dirty();
  }

  void write_dirty() {
    std::vector<ConnId> batch;
    batch.swap(dirty);
    for (ConnId id : batch) {
      Connection* c = find(id);
      if (!c || c->closing) continue;
      c->dirty = false;
      write_out(*c);
    }
  }

  void enqueue(Connection& c, std::shared_ptr<const std::string> line, bool state) {
    std::size_t framing = 0;
    if (c.wire == Wire::WebSocket) {
      // One text frame per line, line feed included.
      std::string frame = frame_header(Opcode::Text, line->size());
      framing = frame.size();
      frame += *line;
      line = std::make_shared<const std::string>(std::move(frame));
    }
    if (!c.outbox.push(std::move(line), state, framing)) {
      begin_close(c, "outbox full: dropping the connection");
      return;
    }
    mark_dirty(c);
  }

  void mark_dirty(Connection& c) {
    if (!c.outbox.blocked() && !c.dirty) {
      c.dirty = true;
      dirty.push_back(c.id);
    }
  }

  // Bytes of the wire itself (an HTTP answer, a pong): never logged as lines. An HTTP answer is
  // bounded by the page's largest file instead of by the outbox limit.
  void enqueue_bytes(Connection& c, std::shared_ptr<const std::string> bytes, bool limited) {
    std::size_t size = bytes->size();
    if (size == 0) return;
    if (!c.outbox.push(std::move(bytes), false, size) && limited) {
      begin_close(c, "outbox full: dropping the connection");
      return;
    }
    mark_dirty(c);
  }

  std::uint32_t read_events(const Connection& c) const {
    return c.peer_done ? 0u : static_cast<std::uint32_t>(EPOLLIN);
  }

  // Writes what the kernel takes now; the rest waits for the socket to become writable.
  void write_out(Connection& c) {
    while (!c.outbox.empty()) {
      std::string_view pieces[kMaxIov];
      iovec iov[kMaxIov];
      std::size_t count = c.outbox.pieces(pieces, kMaxIov);
      for (std::size_t i = 0; i < count; ++i) {
        iov[i].iov_base = const_cast<char*>(pieces[i].data());
        iov[i].iov_len = pieces[i].size();
      }
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = count;
      ssize_t n = sendmsg(c.fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          if (!c.outbox.blocked()) watch(c.fd, c.id, read_events(c) | EPOLLOUT, EPOLL_CTL_MOD);
          c.outbox.set_blocked(true);
          return;
        }
        begin_close(c, {});
        return;
      }
      c.progress_ms = now;
      c.outbox.written(static_cast<std::size_t>(n),
                       [&](std::string_view line) { log->sent(c.id, line); });
    }
    if (c.outbox.blocked()) watch(c.fd, c.id, read_events(c), EPOLL_CTL_MOD);
    c.outbox.set_blocked(false);
    if (c.answered) begin_close(c, {});
  }

  void begin_close(Connection& c, const std::string& why) {
    if (c.closing) return;
    c.closing = true;
    if (!why.empty()) log->note(c.id, why);
    closing.push_back(c.id);
  }

  void finish_close(ConnId id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    Connection& c = *it->second;
    if (c.wire != Wire::Tcp) let_go(c);
    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
    peers.remove_open(c.key);
    unheard.erase(id);
    serving.erase(id);
    conns.erase(it);  // closes the socket
    log->note(id, "closed");
    with_game(id, [&] { game.disconnect(id, now); });
  }

  // Closes what this turn marked for closing (which may mark more) and writes what it queued.
  void settle() {
    for (;;) {
      while (!closing.empty()) {
        ConnId id = closing.front();
        closing.pop_front();
        finish_close(id);
      }
      write_dirty();
      if (closing.empty() && dirty.empty()) return;
    }
  }

  void on_line(Connection& c, LineSplitter::Kind kind, std::string_view line) {
    if (c.closing) return;
    if (kind == LineSplitter::Kind::TooLong) {
      log->note(c.id, "ignored: line over the length limit");
      return;
    }
    // Lines over the rate limit are only counted: a flood must not flood the log either.
    with_game(c.id, [&] {
      if (game.receive(c.id, line, now)) log->received(c.id, line);
    });
    if (!c.greeted && game.greeted(c.id)) {
      c.greeted = true;
      unheard.erase(c.id);
    }
  }

  // This turn's share of one connection: what it sent before, or else one read.
  void read_from(Connection& c) {
    if (c.served_turn == turn) return;
    c.served_turn = turn;
    if (c.wire == Wire::Http) {
      read_request(c);
      return;
    }
    auto on = [&](LineSplitter::Kind kind, std::string_view line) { on_line(c, kind, line); };
    if (!c.unread.empty()) {
      std::string data;
      data.swap(c.unread);
      take_lines(c, data);
      if (c.wire == Wire::WebSocket && c.unread.empty()) frames_ended(c);
      return;
    }
    // A WebSocket reads no more than its frame cap at once, so that is all it ever holds.
    std::size_t room = c.wire == Wire::WebSocket
                           ? std::min(read_buf.size(), websocket_frame_cap(options.max_line_bytes))
                           : read_buf.size();
    ssize_t n;
    do {
      n = recv(c.fd, read_buf.data(), room, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      std::string_view data(read_buf.data(), static_cast<std::size_t>(n));
      if (c.wire == Wire::WebSocket) {
        take_frames(c, data);
      } else {
        take_lines(c, data);
      }
      return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n == 0) c.lines.finish(on);
    begin_close(c, {});
  }

  // Frames in: their payloads are the connection's byte stream of lines; pings are answered.
  void take_frames(Connection& c, std::string_view data) {
    FrameDecoder::Result got;
    c.frames->feed(data, got);
    for (FrameDecoder::Control& control : got.controls) {
      if (control.opcode == Opcode::Ping) {
        std::string pong = encode_frame(Opcode::Pong, control.payload);
        enqueue_bytes(c, std::make_shared<const std::string>(std::move(pong)), true);
      }
    }
    if (c.closing) return;
    take_lines(c, got.data);
    if (c.unread.empty()) frames_ended(c);
  }

  // Once the lines before it are taken: a close frame is answered and a broken frame ends the
  // connection with the code that says why.
  void frames_ended(Connection& c) {
    const FrameDecoder& f = *c.frames;
    if (c.closing || !f.stopped()) return;
    if (f.fault() != 0) {
      c.close_code = f.fault();
      begin_close(c, f.fault() == kCloseTooBig ? "closed: frame over the size limit"
                                               : "closed: broken frame");
      return;
    }
    auto on = [&](LineSplitter::Kind kind, std::string_view line) { on_line(c, kind, line); };
    c.lines.finish(on);
    std::uint16_t code = f.close_code().value_or(kCloseNormal);
    bool valid = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) ||
                 (code >= 3000 && code <= 4999);
    c.close_code = valid ? code : kCloseProtocolError;
    begin_close(c, {});
  }

  // Before a web connection closes: a WebSocket gets its closing frame when the stream is
  // between frames, and what the peer sent is read away, so that the stream ends in order
  // instead of in a reset over unread bytes, which could cost the peer the last answer.
  void let_go(Connection& c) {
    if (c.wire == Wire::WebSocket && !c.outbox.mid_piece()) {
      std::string frame = close_frame(c.close_code);
      ssize_t n = send(c.fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      (void)n;
    }
    for (int i = 0; i < 4; ++i) {
      if (recv(c.fd, read_buf.data(), read_buf.size(), MSG_DONTWAIT) <= 0) break;
    }
  }

  // ---- the web port: one request per connection ----

  void read_request(Connection& c) {
    // Once answered, whatever else comes is read away; the end of the peer's side is fine.
    std::size_t room = c.answered ? read_buf.size() : kMaxRequestHead + 1 - c.request.size();
    ssize_t n;
    do {
      n = recv(c.fd, read_buf.data(), room, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      if (n == 0 && c.answered && !c.outbox.empty()) {
        c.peer_done = true;
        watch(c.fd, c.id, EPOLLOUT, EPOLL_CTL_MOD);
        return;
      }
      begin_close(c, {});
      return;
    }
    if (c.answered) return;
    c.request.append(read_buf.data(), static_cast<std::size_t>(n));
    std::optional<std::size_t> end = request_head_end(c.request);
    if (!end) {
      if (c.request.size() > kMaxRequestHead) answer_error(c, "request head", 431);
      return;
    }
    std::string rest = c.request.substr(*end);
    HeadError error = HeadError::None;
    std::optional<HttpRequest> request =
        parse_request_head(std::string_view(c.request).substr(0, *end), error);
    std::string().swap(c.request);
    if (!request) {
      answer_error(c, "request", error == HeadError::Version ? 505 : 400);
      return;
    }
    // Only names that passed the check reach the log, not whatever the peer sent.
    std::optional<std::string> file = page_file(request->target);
    std::string what = request->method.substr(0, 16) + " " +
                       (target_path(request->target) == "/taluvo" ? "/taluvo"
                        : file                                    ? "/" + *file
                                                                  : "(other)");
    WebAnswer reply = answer_request(*request);
    switch (reply.kind) {
      case WebAnswer::Kind::Error:
        answer_error(c, what, reply.status);
        break;
      case WebAnswer::Kind::File:
        serve_file(c, what, reply);
        break;
      case WebAnswer::Kind::Upgrade:
        upgrade(c, reply.accept, rest);
        break;
    }
  }

  void answer(Connection& c, std::shared_ptr<const std::string> head,
              std::shared_ptr<const std::string> body) {
    c.answered = true;
    c.progress_ms = now;
    unheard.erase(c.id);
    serving.emplace(c.id, &c);
    next_sweep = std::min(next_sweep, now + options.hello_timeout_ms);
    enqueue_bytes(c, std::move(head), false);
    if (body) enqueue_bytes(c, std::move(body), false);
    if (c.outbox.empty()) begin_close(c, {});
  }

  void answer_error(Connection& c, const std::string& what, int status) {
    log->note(c.id, what + " " + std::to_string(status));
    answer(c, std::make_shared<const std::string>(error_response(status)), nullptr);
  }

  void serve_file(Connection& c, const std::string& what, const WebAnswer& a) {
    std::size_t size = 0;
    std::shared_ptr<const std::string> body;
    int status = load_page_file(a.file, a.head_only, size, body);
    if (status != 200) {
      answer_error(c, what, status);
      return;
    }
    log->note(c.id, what + " 200");
    answer(c, std::make_shared<const std::string>(response_head(200, content_type(a.file), size)),
           a.head_only ? nullptr : std::move(body));
  }

  // A file directly in the page directory, read now; a link is never followed. Connections
  // that fetch the same unchanged file share one copy.
  int load_page_file(const std::string& name, bool size_only, std::size_t& size,
                     std::shared_ptr<const std::string>& body) {
    if (options.web_dir.empty()) return 404;
    std::string path = options.web_dir + "/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return 404;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return 404;
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxPageFile) {
      close(fd);
      return 500;
    }
    size = static_cast<std::size_t>(st.st_size);
    PageFile& cached = page_files[name];
    if (size_only) {
      close(fd);
      return 200;
    }
    if (cached.dev == st.st_dev && cached.ino == st.st_ino && cached.size == st.st_size &&
        cached.mtime_sec == st.st_mtim.tv_sec && cached.mtime_nsec == st.st_mtim.tv_nsec) {
      body = cached.bytes.lock();
    }
    if (!body) {
      std::string bytes(size, '\0');
      std::size_t got = 0;
      while (got < size) {
        ssize_t n = read(fd, bytes.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      if (got < size) {
        close(fd);
        return 500;
      }
      body = std::make_shared<const std::string>(std::move(bytes));
      cached = {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, body};
    }
    close(fd);
    return 200;
  }

  // The connection becomes a game connection like one on TCP, still bound to say hello in time.
  void upgrade(Connection& c, const std::string& accept, std::string_view rest) {
    log->note(c.id, "websocket");
    enqueue_bytes(c, std::make_shared<const std::string>(upgrade_response(accept)), false);
    c.wire = Wire::WebSocket;
    c.frames = std::make_unique<FrameDecoder>(websocket_frame_cap(options.max_line_bytes));
    with_game(c.id, [&] { game.connect(c.id, c.key); });
    if (!rest.empty() && !c.closing) take_frames(c, rest);
  }

  void take_lines(Connection& c, std::string_view data) {
    auto on = [&](LineSplitter::Kind kind, std::string_view line) { on_line(c, kind, line); };
    std::size_t used = c.lines.feed(data, kLinesPerTurn, on);
    if (used < data.size() && !c.closing) {
      c.unread.assign(data.substr(used));
      backlog.push_back(c.id);
    }
  }

  void admit(int fd, const sockaddr_storage& addr, Wire wire) {
    std::string from = format_address(reinterpret_cast<const sockaddr*>(&addr));
    std::string key = address_key(addr);
    peers.forget_idle(2 * options.max_connections + 1024);
    std::uint32_t recent = peers.opened(key, now);
    if (peers.open(key) >= options.max_connections_per_address) {
      log->note(0, "refused " + from + ": too many connections from this address");
      close(fd);
      return;
    }
    if (conns.size() >= options.max_connections) {
      Connection* victim = make_room(recent);
      if (!victim) {
        log->note(0, "refused " + from + ": the server is full");
        close(fd);
        return;
      }
      if (!victim->closing) log->note(victim->id, "closed to make room for " + from);
      victim->closing = true;
      finish_close(victim->id);
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
    ConnId id = next_id++;
    if (!watch(fd, id, EPOLLIN)) {
      close(fd);
      return;
    }
    auto conn = std::make_unique<Connection>(id, fd, key, options, now, wire);
    conn->accepted_turn = turn;
    peers.add_open(key);
    unheard.emplace(id, conn.get());
    conns.emplace(id, std::move(conn));
    // A web connection joins the game only once it has become a WebSocket.
    if (wire == Wire::Http) {
      log->note(id, "connected from " + from + " to the web port");
    } else {
      log->note(id, "connected from " + from);
      with_game(id, [&] { game.connect(id, key); });
    }
    next_sweep = std::min(next_sweep, now + options.hello_timeout_ms);
  }

  // The connection to close for a newcomer whose address counts `recent`, if any. Seated
  // players are never chosen, nor connections whose bytes this turn has not read yet, so a
  // burst cannot push out a hello that has already arrived.
  Connection* make_room(std::uint32_t recent) {
    std::vector<ConnId> seated;
    for (const Seat& s : game.seats()) {
      if (s.conn) seated.push_back(*s.conn);
    }
    std::vector<Candidate> candidates;
    for (auto& [id, c] : conns) {
      if (c->closing || c->accepted_turn == turn ||
          std::find(seated.begin(), seated.end(), id) != seated.end()) {
        continue;
      }
      candidates.push_back({id, peers.recent(c->key, now), c->greeted, c->since_ms});
    }
    std::optional<ConnId> victim = choose_room(candidates, recent, now, options.hello_grace_ms);
    return victim ? find(*victim) : nullptr;
  }

  void accept_some(int listener, Wire wire) {
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
      // Full, and every connection yet to say hello came this turn: the rest wait in the queue
      // until those have been read, rather than being refused for want of anyone to close.
      if (conns.size() >= options.max_connections && !unheard.empty() &&
          unheard.begin()->second->accepted_turn == turn) {
        return;
      }
      sockaddr_storage peer{};
      socklen_t len = sizeof peer;
      int fd =
          accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        admit(fd, peer, wire);
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE) && spare_fd >= 0) {
        // Out of descriptors: take the peer off the queue and close it, or it waits there
        // and wakes the loop forever.
        close(spare_fd);
        fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) close(fd);
        spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        log->note(0, "refused a connection: out of descriptors");
        continue;
      }
      return;
    }
  }

  // Closes whoever has not said hello in time. Watchers stay: the honest client says nothing
  // while it watches, so silence tells nothing; they make room only when the server is full.
  // An HTTP answer has as long again from the last time it moved: a page of a few megabytes
  // may take a while, but a peer that stops reading it goes.
  void sweep() {
    std::int64_t next = kNever;
    for (auto& [id, c] : unheard) {
      if (c->closing) continue;
      std::int64_t due = c->since_ms + options.hello_timeout_ms;
      if (due > now) {
        next = due;  // in the order they came, so the rest are due later
        break;
      }
      begin_close(
          *c, c->wire == Wire::Http ? "closed: no request in time" : "closed: no hello in time");
    }
    for (auto& [id, c] : serving) {
      if (c->closing) continue;
      std::int64_t due = c->progress_ms + options.hello_timeout_ms;
      if (due > now) {
        next = std::min(next, due);
      } else {
        begin_close(*c, "closed: the answer was not read in time");
      }
    }
    next_sweep = next;
  }

  int wait_ms() {
    if (!backlog.empty()) return 0;
    std::int64_t next = next_sweep;
    if (std::optional<std::int64_t> due = game.next_due()) next = std::min(next, *due);
    if (next == kNever) return -1;
    std::int64_t wait = next - clock_ms();
    return static_cast<int>(std::clamp<std::int64_t>(wait, 0, 60'000));
  }

  void run() {
    std::vector<epoll_event> events(kMaxEvents);
    while (!stop_requested) {
      int n = epoll_wait(epoll_fd, events.data(), kMaxEvents, wait_ms());
      if (n < 0 && errno != EINTR) {
        log->note(0, std::string("event loop failed: ") + std::strerror(errno));
        break;
      }
      now = clock_ms();
      ++turn;
      std::vector<ConnId> waiting;
      waiting.swap(backlog);
      for (ConnId id : waiting) {
        if (Connection* c = find(id); c && !c->closing) read_from(*c);
      }
      bool can_accept = false;
      bool can_accept_web = false;
      for (int i = 0; i < n; ++i) {
        std::uint64_t key = events[i].data.u64;
        if (key == kListenKey) {
          can_accept = true;
        } else if (key == kWebListenKey) {
          can_accept_web = true;
        } else if (key == kWakeKey) {
          std::uint64_t count;
          ssize_t r = read(wake_fd, &count, sizeof count);
          (void)r;
        } else if (Connection* c = find(key); c && !c->closing) {
          if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) read_from(*c);
          if (!c->closing && (events[i].events & EPOLLOUT)) write_out(*c);
        }
      }
      // After the reads: whatever the connections already sent counts before anyone new comes,
      // and those that ended are gone before the count of open connections is taken.
      if (can_accept || can_accept_web) settle();
      if (can_accept) accept_some(listen_fd, Wire::Tcp);
      if (can_accept_web) accept_some(web_listen_fd, Wire::Http);
      if (std::optional<std::int64_t> due = game.next_due(); due && *due <= now) {
        with_game(0, [&] { game.advance(now); });
      }
      if (now >= next_sweep) sweep();
      settle();
    }
    for (auto& [id, c] : conns) {
      if (c->wire == Wire::WebSocket) {
        c->close_code = kCloseGoingAway;
        let_go(*c);
      }
    }
    conns.clear();  // every client sees the end of its stream
  }

  ServerOptions options;
  std::unique_ptr<LineLog> log;
  std::uint64_t seed;
  std::string address;
  std::string web_address;
  int listen_fd = -1;
  int web_listen_fd = -1;
  int wake_fd = -1;
  int epoll_fd = -1;
  int spare_fd = -1;

  // Everything below belongs to the loop thread once it runs.
  Game game;
  const Clock::time_point started;
  std::int64_t now = 0;    // the time of this turn
  std::uint64_t turn = 0;  // counts the loop's turns
  std::vector<char> read_buf;
  std::unordered_map<ConnId, std::unique_ptr<Connection>> conns;
  std::map<ConnId, Connection*> unheard;  // no hello yet, oldest first
  std::map<ConnId, Connection*> serving;  // HTTP answers on their way out
  struct PageFile {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    time_t mtime_sec = 0;
    long mtime_nsec = 0;
    std::weak_ptr<const std::string> bytes;
  };
  std::unordered_map<std::string, PageFile> page_files;
  AddressBook peers;
  std::vector<ConnId> dirty;
  std::vector<ConnId> backlog;  // connections with lines left over from their last turn
  std::deque<ConnId> closing;
  std::int64_t next_sweep = kNever;
  ConnId next_id = 1;

  std::atomic<bool> stop_requested{false};
  std::thread loop_thread;
  bool running = false;
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() {
  stop();
}

std::string Server::address() const {
  return impl_->address;
}

namespace {

int bound_port(int fd) {
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  if (bound.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

}  // namespace

int Server::port() const {
  return bound_port(impl_->listen_fd);
}

std::string Server::web_address() const {
  return impl_->web_address;
}

int Server::web_port() const {
  return impl_->web_listen_fd < 0 ? -1 : bound_port(impl_->web_listen_fd);
}

std::uint64_t Server::seed() const {
  return impl_->seed;
}

void Server::start() {
  if (impl_->running) return;
  impl_->running = true;
  impl_->loop_thread = std::thread([this] { impl_->run(); });
}

void Server::stop() {
  Impl& s = *impl_;
  if (!s.running) return;
  s.running = false;
  s.stop_requested = true;
  s.wake();
  s.loop_thread.join();
}

void Server::flush_log() {
  impl_->log->flush();
}

}  // namespace taluvo::server
