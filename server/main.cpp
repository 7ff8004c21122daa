// taluvo-server: the reference game server with computer players.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "server/options.h"
#include "server/server.h"
#include "server/server_sys.h"

namespace {

using namespace taluvo::server;

// host:port as bound, and for a server bound to every address the ones other machines can use
// in its place (never 0.0.0.0, which no friend can open).
std::vector<std::string> reachable(const std::string& bound) {
  std::size_t colon = bound.rfind(':');
  std::string host = bound.substr(0, colon), port = bound.substr(colon + 1);
  if (host != "0.0.0.0" && host != "[::]") return {bound};
  std::vector<std::string> out;
  for (const std::string& ip : sys::interface_addresses()) {
    bool v6 = ip.find(':') != std::string::npos;
    if (ip.rfind("127.", 0) == 0 || ip == "::1" || ip.rfind("fe80:", 0) == 0) continue;
    if (host == "0.0.0.0" && v6) continue;
    out.push_back(v6 ? "[" + ip + "]:" + port : ip + ":" + port);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  std::string message;
  switch (parse_options(argc, argv, options, message)) {
    case ParseResult::Help:
      std::fputs(usage().c_str(), stdout);
      return 0;
    case ParseResult::Error:
      std::fprintf(stderr, "taluvo-server: %s\n%s", message.c_str(), usage().c_str());
      return 2;
    case ParseResult::Run:
      break;
  }
  // The web port serves the page installed beside the server unless told another folder; a
  // folder without the page is an error now, not a 404 for every visitor later.
  if (options.web_port) {
    if (options.web_dir.empty()) options.web_dir = TALUVO_PAGE_DIR;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(options.web_dir) / "taluvo.html",
                                          ec)) {
      std::fprintf(stderr,
                   "taluvo-server: %s holds no taluvo.html: build the page with scripts/build-web "
                   "and give its folder with --web-dir\n",
                   options.web_dir.c_str());
      return 1;
    }
  }

  // Every thread inherits this mask, so the signals arrive only at the wait below.
  sigset_t signals;
  sigemptyset(&signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, sig);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    Server server(options);
    server.start();
    std::printf("taluvo-server listening on %s (bots %d, seed %llu, rounds %d)\n",
                server.address().c_str(), options.bots,
                static_cast<unsigned long long>(server.seed()), options.rounds);
    if (server.web_port() >= 0) {
      for (const std::string& a : reachable(server.web_address())) {
        std::printf("page: http://%s/\n", a.c_str());
      }
    }
    if (server.admin_port() >= 0) {
      std::printf("admin: http://%s/metrics\n", server.admin_address().c_str());
    }
    std::fflush(stdout);

    // SIGTERM: no newcomers, the game running is played to its end (at most the drain time),
    // then the end; a second SIGTERM, or SIGINT, ends it at once. SIGHUP reopens the log.
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    const char* why = "SIGINT";
    for (;;) {
      timespec tick{0, 100'000'000};
      int sig = sigtimedwait(&signals, nullptr, &tick);
      if (sig == SIGHUP) {
        server.reopen_log();
        continue;
      }
      if (sig == SIGINT || (sig == SIGTERM && deadline)) {
        why = sig == SIGINT ? "SIGINT" : "a second SIGTERM";
        break;
      }
      if (sig == SIGTERM) {
        deadline = Clock::now() + std::chrono::seconds(options.drain_seconds);
        server.drain();
        std::printf("taluvo-server stopping: the game running is played to its end\n");
        std::fflush(stdout);
      }
      if (deadline && server.stopped()) {
        why = "SIGTERM, the game ended";
        break;
      }
      if (deadline && Clock::now() >= *deadline) {
        why = "SIGTERM, the drain time ran out";
        break;
      }
    }
    server.stop();
    std::printf("taluvo-server stopped (%s)\n", why);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "taluvo-server: %s\n", e.what());
    return 1;
  }
  return 0;
}
