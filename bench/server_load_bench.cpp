// The server executable under hostile load: while one kind of attack runs, an honest player
// keeps a game going and an honest newcomer measures hello-to-ack, again and again; the
// server's resident memory, threads and CPU time come from /proc. Attackers use their own
// loopback addresses (127.0.1.0 and up), as peers from the internet would.
//
//   server_load_bench [--benchmark_filter=...]
//   TALUVO_LOAD_SERVER=/path/to/taluvo-server    another server executable (e.g. an older build),
//     or a command before the options: "tests/windows/wine-run
//     build-windows/client/taluvo-server.exe" runs the Windows server under wine (its memory and
//     CPU then are wine's process's)
//   TALUVO_LOAD_SERVER_ARGS="--max-connections 2100"   extra options for it
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/server_child.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// ---- the server as a child process ----

// The command of TALUVO_LOAD_SERVER (an executable, and any words before the options), else
// the server built beside this program, with the extra options of TALUVO_LOAD_SERVER_ARGS.
struct ServerProcess : taluvo::testing::ServerChild {
  ServerProcess(std::vector<std::string> args, rlim_t nofile)
      : ServerChild(command().front(), with_extra(std::move(args)), static_cast<long>(nofile)) {}

  static std::vector<std::string> words(const char* text) {
    std::vector<std::string> out;
    std::istringstream in(text ? text : "");
    for (std::string a; in >> a;) out.push_back(a);
    return out;
  }
  static std::vector<std::string> command() {
    std::vector<std::string> c = words(std::getenv("TALUVO_LOAD_SERVER"));
    if (c.empty()) c.push_back(TALUVO_SERVER_EXE);
    return c;
  }
  static std::vector<std::string> with_extra(std::vector<std::string> args) {
    std::vector<std::string> c = command();
    args.insert(args.begin(), c.begin() + 1, c.end());
    for (std::string& a : words(std::getenv("TALUVO_LOAD_SERVER_ARGS"))) args.push_back(a);
    return args;
  }
};

// ---- honest peers (127.0.0.1, blocking sockets with time limits) ----

using taluvo::testing::connect_from;

// Reads one line within the time left; empty when none came.
std::string read_line(int fd, std::string& buf, Clock::time_point until) {
  for (;;) {
    if (auto nl = buf.find('\n'); nl != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char chunk[65536];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return {};
    buf.append(chunk, static_cast<std::size_t>(n));
  }
}

bool send_text(int fd, const std::string& s) {
  return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

const std::string kHello = "{\"type\": \"hello\", \"name\": \"Anna\", \"token\": null}\n";

// Milliseconds from sending a hello to reading the ack; negative when none came in 5 s.
double hello_to_ack(int port) {
  int fd = connect_from("127.0.0.1", port);
  if (fd < 0) return -1;
  auto deadline = Clock::now() + std::chrono::seconds(5);
  auto sent = Clock::now();
  double result = -1;
  std::string buf;
  if (send_text(fd, kHello)) {
    for (std::string line; !(line = read_line(fd, buf, deadline)).empty();) {
      if (line.find("\"type\": \"ack\"") != std::string::npos) {
        result = ms_since(sent);
        break;
      }
    }
  }
  close(fd);
  return result;
}

// Keeps games going: ready, the lowest card whenever awaited, ready again after each game.
// Notes whether it got a seat, lost it later, and how many games it started.
class HonestPlayer {
 public:
  // Returns once the player has its first state (or 5 s passed): whoever comes next comes later.
  explicit HonestPlayer(int port) : thread_([this, port] { run(port); }) {
    auto until = Clock::now() + std::chrono::seconds(5);
    while (!greeted && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HonestPlayer() {
    stop_ = true;
    thread_.join();
  }
  std::atomic<bool> greeted{false};
  std::atomic<bool> seated{false};
  std::atomic<bool> lost_seat{false};
  std::atomic<int> games{0};

 private:
  void run(int port) {
    int fd = connect_from("127.0.0.1", port);
    if (fd < 0) return;
    send_text(fd, kHello);
    send_text(fd, "{\"type\": \"ready\", \"value\": true}\n");
    std::string buf;
    std::int64_t played = -1;
    while (!stop_) {
      std::string line = read_line(fd, buf, Clock::now() + std::chrono::milliseconds(100));
      if (line.empty()) continue;
      json m = json::parse(line, nullptr, false);
      if (m.is_discarded()) continue;
      if (m["type"] == "state") greeted = true;
      if (m["type"] == "state" && m["you_index"].is_number_integer()) {
        bool has_seat = m["you_index"].get<int>() >= 0;
        if (has_seat) seated = true;
        if (seated && !has_seat) lost_seat = true;
        if (m["game_active"] == true && m["round"] == 1 && played != 1 && has_seat) ++games;
      }
      if (m["type"] == "game_over") {
        played = -1;
        send_text(fd, "{\"type\": \"ready\", \"value\": true}\n");
      } else if (m["type"] == "state" && m["game_active"] == true && !m["hand"].empty() &&
                 m["round"] != played) {
        for (const auto& w : m["waiting_for"]) {
          if (w == m["you_index"]) {
            played = m["round"];
            send_text(fd, "{\"type\": \"play\", \"card\": " + m["hand"][0].dump() + "}\n");
          }
        }
      }
    }
    close(fd);
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- attackers: one non-blocking loop over many sockets ----

struct AttackPlan {
  int connections = 0;
  int addresses = 1;     // spread over 127.0.1.0 and up
  std::string greeting;  // sent first
  std::size_t junk = 0;  // then this many bytes of one line, never ended
  bool stream = false;   // endless junk, a line end every `junk` bytes
  bool close_after_send = false;
  std::string repeat;     // then these lines over and over
  bool reconnect = true;  // open a new connection for each one the server closes
  int rcvbuf = 0;         // small: the peer barely reads (it never does)
  int first_address = 0;  // where this attack's addresses begin, so attacks can be told apart
  bool web = false;       // to the web port (the greeting then upgrades to a WebSocket)
};

std::string attacker_address(int i) {
  return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(i % 250 + 1);
}

// Greeted watchers that read everything they are sent, counting the bytes: what the server
// sends out because of the noisy peer below.
class Listeners {
 public:
  Listeners(int port, int count, int first_address) {
    for (int i = 0; i < count; ++i) {
      int fd = connect_from(attacker_address(first_address + i), port);
      if (fd < 0) continue;
      send_text(fd, kHello);
      fds_.push_back(fd);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Listeners() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) close(fd);
  }
  std::atomic<long> bytes{0};

 private:
  void run() {
    std::vector<pollfd> p;
    for (int fd : fds_) p.push_back({fd, POLLIN, 0});
    char buf[65536];
    while (!stop_) {
      if (poll(p.data(), p.size(), 20) <= 0) continue;
      for (pollfd& q : p) {
        if (!(q.revents & POLLIN)) continue;
        ssize_t n = read(q.fd, buf, sizeof buf);
        if (n > 0) bytes += n;
        if (n == 0) q.fd = -1;  // closed by the server: poll skips it
      }
    }
  }
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A seated peer that says "ready" (the same flag each time) as fast as the server takes it,
// after one real change; counts the bytes it sent.
class NoisyPeer {
 public:
  // Returns once the peer holds a seat (or 5 s passed), so the listeners come after it.
  NoisyPeer(int port, const std::string& from) {
    fd_ = connect_from(from, port);
    if (fd_ < 0) return;
    if (send_text(fd_, kHello)) bytes += static_cast<long>(kHello.size());
    std::string buf;
    auto until = Clock::now() + std::chrono::seconds(5);
    for (std::string line; !(line = read_line(fd_, buf, until)).empty();) {
      if (line.find("\"type\": \"state\"") != std::string::npos) break;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~NoisyPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  std::atomic<long> bytes{0};

 private:
  void run() {
    const std::string line = "{\"type\": \"ready\", \"value\": true}\n";
    std::string block;
    while (block.size() < 64 * 1024) block += line;  // whole lines, so it repeats seamlessly
    std::size_t at = 0;
    char sink[65536];
    while (!stop_) {
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = send(fd_, block.data() + at, block.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN) break;
      if (n > 0) {
        bytes += n;
        at = (at + static_cast<std::size_t>(n)) % block.size();
      }
      while (recv(fd_, sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Attacker {
 public:
  Attacker(int port, AttackPlan plan) : port_(port), plan_(std::move(plan)) {
    while (!plan_.repeat.empty() && repeated_.size() < 64 * 1024) repeated_ += plan_.repeat;
    if (plan_.connections > 0) thread_ = std::thread([this] { run(); });
  }
  ~Attacker() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<long> opened{0};
  std::atomic<long> closed_by_server{0};
  std::atomic<long> settled{0};  // sockets that sent all they had to, or were closed first

 private:
  struct Sock {
    int fd = -1;
    int slot = 0;
    std::size_t sent = 0;
    bool sending = true;
    bool settled = false;
  };

  void open(int slot) {
    Sock& s = socks_[static_cast<std::size_t>(slot)];
    s = Sock{};
    s.slot = slot;
    s.fd = connect_from(attacker_address(plan_.first_address + slot % plan_.addresses), port_, 0,
                        false);
    if (s.fd < 0) return;
    if (plan_.rcvbuf > 0)
      setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &plan_.rcvbuf, sizeof plan_.rcvbuf);
    s.sending = !plan_.greeting.empty() || plan_.junk > 0;
    epoll_event ev{};
    ev.events = EPOLLRDHUP | (s.sending ? EPOLLOUT : 0u);
    ev.data.u32 = static_cast<std::uint32_t>(slot);
    epoll_ctl(ep_, EPOLL_CTL_ADD, s.fd, &ev);
    ++opened;
  }

  void settle(Sock& s) {
    if (!s.settled) ++settled;
    s.settled = true;
  }

  void drop(Sock& s, bool by_server) {
    settle(s);
    linger l{1, 0};  // a reset: no time-wait left behind on either side
    setsockopt(s.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(s.fd);
    s.fd = -1;
    if (by_server) ++closed_by_server;
  }

  void pump(Sock& s) {
    static const std::string chunk(64 * 1024, 'x');
    for (;;) {
      std::string_view next;
      std::size_t g = plan_.greeting.size();
      if (s.sent < g) {
        next = std::string_view(plan_.greeting).substr(s.sent);
      } else if (!repeated_.empty()) {
        next = std::string_view(repeated_).substr((s.sent - g) % plan_.repeat.size());
      } else if (plan_.stream || s.sent < g + plan_.junk) {
        std::size_t in_line = (s.sent - g) % (plan_.junk + 1);
        if (plan_.stream && in_line == plan_.junk) {
          next = "\n";
        } else {
          next = std::string_view(chunk).substr(0, std::min(chunk.size(), plan_.junk - in_line));
        }
      } else {
        s.sending = false;
        settle(s);
        if (plan_.close_after_send) {
          drop(s, false);
          open(s.slot);
          return;
        }
        epoll_event ev{};
        ev.events = EPOLLRDHUP;
        ev.data.u32 = static_cast<std::uint32_t>(s.slot);
        epoll_ctl(ep_, EPOLL_CTL_MOD, s.fd, &ev);
        return;
      }
      ssize_t n = send(s.fd, next.data(), next.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINPROGRESS || errno == ENOTCONN)) return;
        drop(s, true);
        if (plan_.reconnect) open(s.slot);
        return;
      }
      s.sent += static_cast<std::size_t>(n);
    }
  }

  void run() {
    // Attackers run on other machines: this one must not take the honest probe's processor.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    socks_.resize(static_cast<std::size_t>(plan_.connections));
    std::vector<epoll_event> events(512);
    int next_open = 0;
    while (!stop_) {
      // Open in bursts so the first connections are busy while the rest still come.
      for (int i = 0; i < 256 && next_open < plan_.connections; ++i) open(next_open++);
      int n = epoll_wait(ep_, events.data(), static_cast<int>(events.size()), 20);
      for (int i = 0; i < n; ++i) {
        Sock& s = socks_[events[i].data.u32];
        if (s.fd < 0) continue;
        if (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
          drop(s, true);
          if (plan_.reconnect) open(s.slot);
        } else if (events[i].events & EPOLLOUT) {
          pump(s);
        }
      }
      for (int i = 0; i < next_open && !stop_ && plan_.reconnect; ++i) {
        if (socks_[static_cast<std::size_t>(i)].fd < 0) open(i);
      }
    }
    for (Sock& s : socks_) {
      if (s.fd >= 0) drop(s, false);
    }
    close(ep_);
  }

  int port_;
  AttackPlan plan_;
  std::string repeated_;
  int ep_ = -1;
  std::vector<Sock> socks_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- one scenario ----

struct Figures {
  std::vector<double> acks;
  int failed = 0;
  long rss_max_kib = 0;
  long threads_max = 0;
  double cpu = 0;
};

void raise_own_descriptor_limit() {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}

void report(benchmark::State& state, const Figures& f, long opened) {
  std::vector<double> a = f.acks;
  std::sort(a.begin(), a.end());
  auto at = [&](double q) {
    return a.empty() ? -1.0 : a[std::min(a.size() - 1, static_cast<std::size_t>(q * a.size()))];
  };
  state.counters["ack_p50_ms"] = at(0.5);
  state.counters["ack_p90_ms"] = at(0.9);
  state.counters["ack_max_ms"] = a.empty() ? -1.0 : a.back();
  state.counters["ack_failed"] = f.failed;
  state.counters["rss_MB"] = static_cast<double>(f.rss_max_kib) / 1024.0;
  state.counters["threads"] = static_cast<double>(f.threads_max);
  state.counters["cpu_s"] = f.cpu;
  state.counters["attack_conns"] = static_cast<double>(opened);
}

// Besides the attacks: greeted watchers that read everything, and a seated peer whose lines
// change nothing.
struct Extras {
  int listeners = 0;
  bool noisy = false;
  bool log = false;
  bool player_late = false;  // the honest player comes once the attack is in place
  int min_ms = 0;            // probe for at least this long (a start countdown to run out)
  bool web = false;          // the server opens its web port too
};

void run_scenario(benchmark::State& state, const std::vector<AttackPlan>& plans, Extras extras) {
  raise_own_descriptor_limit();
  std::filesystem::path log_path =
      std::filesystem::temp_directory_path() / ("taluvo-load-" + std::to_string(getpid()));
  std::vector<std::string> args = {"--port", "0", "--bots",         "3",
                                   "--seed", "1", "--bot-delay-ms", "500"};
  if (extras.log) {
    std::filesystem::remove(log_path);
    args.insert(args.end(), {"--log", log_path.string()});
  }
  std::filesystem::path page = log_path.string() + "-page";
  if (extras.web) {
    std::filesystem::create_directories(page);
    std::ofstream(page / "taluvo.html") << "<!doctype html>\n";
    args.insert(args.end(), {"--web-port", "0", "--web-dir", page.string()});
  }
  for (auto _ : state) {
    ServerProcess server(args, 1024);
    if (server.port == 0) {
      state.SkipWithError("the server did not start");
      return;
    }
    std::unique_ptr<HonestPlayer> player;
    if (!extras.player_late) player = std::make_unique<HonestPlayer>(server.port);
    Figures f;
    double cpu_before = server.cpu_seconds();
    {
      std::vector<std::unique_ptr<Attacker>> attackers;
      int wanted = 0;
      for (const AttackPlan& plan : plans) {
        attackers.push_back(
            std::make_unique<Attacker>(plan.web ? server.web_port : server.port, plan));
        wanted += plan.connections;
      }
      auto opened = [&] {
        long n = 0;
        for (auto& a : attackers) n += a->opened;
        return n;
      };
      std::unique_ptr<NoisyPeer> noisy;
      if (extras.noisy) noisy = std::make_unique<NoisyPeer>(server.port, "127.0.3.250");
      std::unique_ptr<Listeners> listeners;
      if (extras.listeners > 0) {
        listeners = std::make_unique<Listeners>(server.port, extras.listeners, 900);
      }
      auto sample = [&] {
        f.rss_max_kib = std::max(f.rss_max_kib, server.status_kib("VmRSS"));
        f.threads_max = std::max(f.threads_max, server.status_kib("Threads"));
      };
      // Let the attack reach its full size (or 3 s) before measuring.
      auto ramp = Clock::now();
      while (ms_since(ramp) < 3000 && opened() < wanted) {
        sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (!player) player = std::make_unique<HonestPlayer>(server.port);
      long out_before = listeners ? listeners->bytes.load() : 0;
      long in_before = noisy ? noisy->bytes.load() : 0;
      int failed_in_a_row = 0;
      auto probing = Clock::now();
      for (int i = 0;
           (i < 20 || ms_since(probing) < extras.min_ms) && i < 400 && failed_in_a_row < 3; ++i) {
        sample();
        double ms = hello_to_ack(server.port);
        if (ms < 0) {
          ++f.failed;
          ++failed_in_a_row;
        } else {
          f.acks.push_back(ms);
          failed_in_a_row = 0;
        }
        sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      f.cpu = server.cpu_seconds() - cpu_before;
      report(state, f, opened());
      state.counters["honest_seated"] = player->seated.load();
      state.counters["honest_lost_seat"] = player->lost_seat.load();
      state.counters["honest_games"] = player->games.load();
      if (listeners && noisy) {
        double in = static_cast<double>(noisy->bytes - in_before);
        double out = static_cast<double>(listeners->bytes - out_before);
        state.counters["noisy_in_KB"] = in / 1024;
        state.counters["out_per_in"] = in > 0 ? out / in : -1;
      }
    }
  }
  if (extras.web) {
    std::error_code ec;
    std::filesystem::remove_all(page, ec);
  }
  if (extras.log) {
    std::error_code ec;
    state.counters["log_MB"] =
        static_cast<double>(std::filesystem::file_size(log_path, ec)) / (1 << 20);
    std::filesystem::remove(log_path);
  }
}

void run_attack(benchmark::State& state, const AttackPlan& plan, bool log) {
  run_scenario(state, {plan}, {0, false, log});
}

constexpr std::size_t k15MiB = 15u << 20;

void BM_NoAttack(benchmark::State& state) {
  run_attack(state, {}, false);
}

// Connections that never send a byte, reopened whenever the server closes one.
void BM_IdleConnections(benchmark::State& state) {
  AttackPlan s;
  s.connections = static_cast<int>(state.range(0));
  s.addresses = static_cast<int>(state.range(1));
  run_attack(state, s, false);
}

// Greeted, then half a line of 15 MiB that never ends: the hello limit does not apply.
void BM_StalledHalfLines(benchmark::State& state) {
  AttackPlan s;
  s.connections = 16;
  s.addresses = 2;
  s.greeting = kHello;
  s.junk = k15MiB;
  run_attack(state, s, false);
}

void BM_StreamedLongLines(benchmark::State& state) {
  AttackPlan s;
  s.connections = 2;
  s.addresses = 2;
  s.greeting = kHello;
  s.junk = k15MiB;
  s.stream = true;
  run_attack(state, s, false);
}

// Greeted watchers that never read what they are sent.
void BM_NeverReading(benchmark::State& state) {
  AttackPlan s;
  s.connections = static_cast<int>(state.range(0));
  s.addresses = std::max(1, s.connections / 8);
  s.greeting = kHello;
  s.rcvbuf = 4096;
  run_attack(state, s, false);
}

// Connect, hello, close, again, from 64 connections on 8 addresses; with and without the log.
void BM_HelloFlood(benchmark::State& state) {
  AttackPlan s;
  s.connections = 64;
  s.addresses = 8;
  s.greeting = kHello;
  s.close_after_send = true;
  run_attack(state, s, state.range(0) != 0);
}

// Lines as fast as the server reads them on 8 greeted connections: more hellos, or empty lines.
void BM_LineFlood(benchmark::State& state) {
  AttackPlan s;
  s.connections = 8;
  s.addresses = 1;
  s.greeting = kHello;
  s.repeat = state.range(0) ? "\n" : kHello;
  run_attack(state, s, false);
}

BENCHMARK(BM_NoAttack)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleConnections)
    ->Args({2000, 1})
    ->Args({2000, 250})
    ->ArgNames({"conns", "addrs"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StalledHalfLines)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamedLongLines)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NeverReading)
    ->Arg(2000)
    ->ArgName("conns")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineFlood)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("empty")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HelloFlood)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("log")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A masked client frame, as a browser sends it.
std::string client_frame(std::uint8_t first, const std::string& payload) {
  std::string f(1, static_cast<char>(first));
  f += static_cast<char>(0x80 | payload.size());  // short payloads only
  const char key[4] = {'\x01', '\x02', '\x03', '\x04'};
  f.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ key[i & 3]);
  return f;
}

// WebSockets that say hello, then ping as fast as the server reads and never read a pong:
// 64 connections from 8 addresses.
void BM_PingFlood(benchmark::State& state) {
  AttackPlan s;
  s.connections = 64;
  s.addresses = 8;
  s.web = true;
  s.greeting =
      "GET /taluvo HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
      client_frame(0x81, kHello);
  s.repeat = client_frame(0x89, "");  // the smallest ping, the most answers
  s.rcvbuf = 4096;
  Extras e;
  e.web = true;
  run_scenario(state, {s}, e);
}
BENCHMARK(BM_PingFlood)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- an open network: many addresses, squatters, a noisy peer, and all of it at once ----

// One silent connection from each of hundreds of addresses, each reopened (from the same
// address) as soon as the server closes it; the honest probe's address returns every time.
AttackPlan silent_strangers(int addresses) {
  AttackPlan s;
  s.connections = addresses;
  s.addresses = addresses;
  return s;
}

// Seven greeted connections from one address that never say ready: they would take every seat
// the three computer players leave.
AttackPlan squatters() {
  AttackPlan s;
  s.connections = 7;
  s.addresses = 1;
  s.greeting = kHello;
  s.first_address = 700;
  return s;
}

void BM_SilentStrangers(benchmark::State& state) {
  run_scenario(state, {silent_strangers(static_cast<int>(state.range(0)))}, {});
}

// The honest player readies at once; with TALUVO_LOAD_SERVER_ARGS="--start-countdown-ms 2000"
// its game starts within the run.
void BM_Squatters(benchmark::State& state) {
  run_scenario(state, {squatters()}, {0, false, false, true, 4'000});
}

// A seated peer repeating a line that changes nothing, heard by 40 greeted watchers; with the
// traffic log on.
void BM_NoisyPeer(benchmark::State& state) {
  run_scenario(state, {}, {40, true, state.range(0) != 0});
}

// Everything at once: silent strangers from 300 addresses, squatters, a noisy peer with 24
// listeners, a hello flood and watchers that never read, from about 400 addresses in all. The
// greeted ones stay under the connection cap: greeted peers from more addresses than that
// would look like a full house of honest watchers, and newcomers would be turned away.
void BM_OpenNetworkMix(benchmark::State& state) {
  AttackPlan flood;
  flood.connections = 32;
  flood.addresses = 32;
  flood.first_address = 400;
  flood.greeting = kHello;
  flood.close_after_send = true;
  AttackPlan deaf;
  deaf.connections = 16;
  deaf.addresses = 16;
  deaf.first_address = 450;
  deaf.greeting = kHello;
  deaf.rcvbuf = 4096;
  run_scenario(state, {silent_strangers(300), squatters(), flood, deaf},
               {24, true, false, false, 4'000});
}

BENCHMARK(BM_SilentStrangers)
    ->Arg(600)
    ->ArgName("addrs")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Squatters)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoisyPeer)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("log")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenNetworkMix)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The cost of greeting a crowd that never reads: server CPU until it goes quiet. The default
// connection cap admits 64; TALUVO_LOAD_SERVER_ARGS="--max-connections 2100" admits them all.
void BM_GreetNeverReadingCrowd(benchmark::State& state) {
  raise_own_descriptor_limit();
  int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ServerProcess server({"--port", "0", "--bots", "0", "--seed", "1"}, 4096);
    if (server.port == 0) {
      state.SkipWithError("the server did not start");
      return;
    }
    double before = server.cpu_seconds();
    Figures f;
    AttackPlan s;
    s.connections = n;
    s.addresses = std::max(1, n / 8);
    s.greeting = kHello;
    s.rcvbuf = 4096;
    s.reconnect = false;
    Attacker crowd(server.port, s);
    // Quiet: under 20 ms of CPU in half a second, once every hello is sent (or refused).
    auto start = Clock::now();
    double last = before;
    while (ms_since(start) < 150'000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      f.rss_max_kib = std::max(f.rss_max_kib, server.status_kib("VmRSS"));
      f.threads_max = std::max(f.threads_max, server.status_kib("Threads"));
      double now = server.cpu_seconds();
      if (crowd.settled >= n && now - last < 0.02) break;
      last = now;
    }
    f.cpu = server.cpu_seconds() - before;
    for (int i = 0; i < 5; ++i) {
      double ms = hello_to_ack(server.port);
      if (ms < 0) {
        ++f.failed;
        break;
      }
      f.acks.push_back(ms);
    }
    report(state, f, crowd.opened);
  }
}
BENCHMARK(BM_GreetNeverReadingCrowd)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->ArgName("conns")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
