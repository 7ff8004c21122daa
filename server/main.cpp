// taluvo-server: the reference game server with computer players.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "server/local_game.h"
#include "server/local_game_sys.h"
#include "server/options.h"
#include "server/server.h"
#include "server/server_sys.h"
#include "server/stop_sys.h"

namespace {

using namespace taluvo::server;
using Clock = std::chrono::steady_clock;

// How long a local game's probe waits for the first line of what is on the game port.
constexpr std::chrono::seconds kProbeLimit{5};
constexpr int kTickMs = 100;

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

void print_banner(const Server& server, const ServerOptions& options) {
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
}

// Serves until a stop signal says so or, for a local game, the client and all it started have
// ended (`client_status` then holds its status). SIGTERM: no newcomers, the game running is
// played to its end (at most the drain time), then the end; a second SIGTERM, or SIGINT, ends
// it at once. SIGHUP reopens the log. A local game ends at once on either.
void serve(Server& server, const ServerOptions& options, bool local_game,
           std::optional<int>& client_status) {
  const std::string interrupt = sys::name_of(sys::StopSignal::Interrupt);
  const std::string terminate = sys::name_of(sys::StopSignal::Terminate);
  std::optional<Clock::time_point> deadline;
  std::string why = interrupt;
  for (;;) {
    sys::StopSignal sig = sys::wait_for_signal(kTickMs);
    if (sig == sys::StopSignal::Reopen) {
      server.reopen_log();
      continue;
    }
    if (sig == sys::StopSignal::Interrupt) break;
    if (sig == sys::StopSignal::Terminate && (deadline || local_game)) {
      why = local_game ? terminate : "a second " + terminate;
      break;
    }
    if (sig == sys::StopSignal::Terminate) {
      deadline = Clock::now() + std::chrono::seconds(options.drain_seconds);
      server.drain();
      std::printf("taluvo-server stopping: the game running is played to its end\n");
      std::fflush(stdout);
    }
    if (int status = 0; local_game && sys::client_ended(status)) {
      client_status = status;
      why = "the client ended";
      break;
    }
    if (deadline && server.stopped()) {
      why = terminate + ", the game ended";
      break;
    }
    if (deadline && Clock::now() >= *deadline) {
      why = terminate + ", the drain time ran out";
      break;
    }
  }
  server.stop();
  std::printf("taluvo-server stopped (%s)\n", why.c_str());
  std::fflush(stdout);
}

// A game server already answers: the client joins it, and this waits for the client alone.
int join_game(const ServerOptions& options) {
  std::printf("taluvo-server: a game server answers on %s:%d; the client joins it\n",
              options.host.c_str(), options.port);
  std::fflush(stdout);
  std::string error;
  if (!sys::start_client(options.local_game, error)) {
    std::fprintf(stderr, "taluvo-server: cannot start the client %s: %s\n",
                 options.local_game.c_str(), error.c_str());
    return 1;
  }
  int status = 0;
  for (;;) {
    sys::StopSignal sig = sys::wait_for_signal(kTickMs);
    // The client goes on by itself; only the wait for it ends.
    if (sig == sys::StopSignal::Interrupt || sig == sys::StopSignal::Terminate) return 0;
    if (sys::client_ended(status)) return status;
  }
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
  sys::catch_stop_signals();

  bool local_game = !options.local_game.empty();
  if (local_game) {
    PortProbe probe = probe_game_port(options.host, options.port, kProbeLimit);
    if (probe.found == PortProbe::Found::GameServer) {
      int status = join_game(options);
      sys::stop_signals_done();
      return status;
    }
    if (probe.found == PortProbe::Found::Other) {
      // The client would hand its name and token to whatever this is.
      std::fprintf(stderr,
                   "taluvo-server: something else listens on %s:%d (%s); the client is not "
                   "started\n",
                   options.host.c_str(), options.port, probe.what.c_str());
      return 1;
    }
  }

  int status = 0;
  try {
    Server server(options);
    server.start();
    print_banner(server, options);
    std::string error;
    if (local_game && !sys::start_client(options.local_game, error)) {
      std::fprintf(stderr, "taluvo-server: cannot start the client %s: %s\n",
                   options.local_game.c_str(), error.c_str());
      status = 1;
      server.stop();
    } else {
      std::optional<int> client_status;
      serve(server, options, local_game, client_status);
      if (client_status) status = *client_status;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "taluvo-server: %s\n", e.what());
    status = 1;
  }
  sys::stop_signals_done();
  return status;
}
