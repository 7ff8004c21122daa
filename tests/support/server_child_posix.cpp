#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/server_child.h"

namespace taluvo::testing {

struct ServerChild::Impl {
  pid_t pid = -1;
};

void ServerChild::read_ports(const std::string& banner, bool web) {
  if (auto at = banner.find("127.0.0.1:"); at != std::string::npos) {
    port = std::atoi(banner.c_str() + at + 10);
  }
  if (auto at = banner.find("page: http://127.0.0.1:"); web && at != std::string::npos) {
    web_port = std::atoi(banner.c_str() + at + 23);
  }
}

ServerChild::ServerChild(const std::string& exe, std::vector<std::string> args, long nofile)
    : impl_(std::make_unique<Impl>()) {
  args.insert(args.begin(), exe);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  pid_t& pid = impl_->pid;
  pid = fork();
  if (pid == 0) {  // only async-signal-safe calls until exec
    rlimit lim{static_cast<rlim_t>(nofile), static_cast<rlim_t>(nofile)};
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
  read_ports(banner, web);
}

ServerChild::~ServerChild() {
  if (impl_->pid > 0) {
    kill(impl_->pid, SIGKILL);
    waitpid(impl_->pid, nullptr, 0);
  }
}

bool ServerChild::alive() const {
  return impl_->pid > 0 && waitpid(impl_->pid, nullptr, WNOHANG) == 0;
}

long ServerChild::status_kib(const char* field) const {
  std::ifstream in("/proc/" + std::to_string(impl_->pid) + "/status");
  std::size_t n = std::strlen(field);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return std::atol(line.c_str() + n + 1);
    }
  }
  return -1;
}

double ServerChild::cpu_seconds() const {
  std::ifstream in("/proc/" + std::to_string(impl_->pid) + "/stat");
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

}  // namespace taluvo::testing
