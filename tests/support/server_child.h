#pragma once
// The server executable as a child process, and connections to it from other loopback
// addresses: shared by the server's limit tests and the load benchmark.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace taluvo::testing {

// `exe` with `args` under a limit of `nofile` descriptors; the port is read from the line it
// prints when it listens (0 when none came within 20 s). Killed when this goes.
struct ServerChild {
  pid_t pid = -1;
  int port = 0;
  int web_port = 0;  // when started with --web-port

  ServerChild(const std::string& exe, std::vector<std::string> args, rlim_t nofile) {
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {  // only async-signal-safe calls until exec
      rlimit lim{nofile, nofile};
      setrlimit(RLIMIT_NOFILE, &lim);
      dup2(out[1], 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    // With a web port, its line ("page: http://127.0.0.1:PORT/") follows the first.
    bool web = std::find(args.begin(), args.end(), "--web-port") != args.end();
    std::string banner;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (std::count(banner.begin(), banner.end(), '\n') < (web ? 2 : 1) &&
           poll(&p, 1, 20'000) > 0 && read(out[0], &c, 1) == 1) {
      banner += c;
    }
    close(out[0]);
    if (auto at = banner.find("127.0.0.1:"); at != std::string::npos) {
      port = std::atoi(banner.c_str() + at + 10);
    }
    if (auto at = banner.find("page: http://127.0.0.1:"); web && at != std::string::npos) {
      web_port = std::atoi(banner.c_str() + at + 23);
    }
  }
  ~ServerChild() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;

  bool alive() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

  // A field of /proc/<pid>/status in kB (or a count, as for Threads); -1 when absent.
  long status_kib(const char* field) const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::size_t n = std::strlen(field);
    for (std::string line; std::getline(in, line);) {
      if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
        return std::atol(line.c_str() + n + 1);
      }
    }
    return -1;
  }

  // User and system CPU time spent so far.
  double cpu_seconds() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; rest >> f; ++i) {
      if (i == 14) utime = std::atol(f.c_str());
      if (i == 15) {
        stime = std::atol(f.c_str());
        break;
      }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
};

// A connection to the loopback server from the loopback address `from` (all of 127/8 is
// loopback), so that per-address limits see it as another machine. With `wait` it is
// established within 10 s and blocking, else -1 (a server that stopped accepting); without,
// it is returned non-blocking with the handshake under way. `rcvbuf` > 0 shrinks the window
// offered to the server from the start.
inline int connect_from(const std::string& from, int port, int rcvbuf = 0, bool wait = true) {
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
  if (poll(&done, 1, 10'000) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 ||
      error != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace taluvo::testing
