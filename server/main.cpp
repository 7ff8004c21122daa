// taluvo-server: the reference game server with computer players.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "server/game.h"
#include "server/server.h"

namespace {

using taluvo::server::ServerOptions;

constexpr const char* kUsage =
    "usage: taluvo-server [--host 127.0.0.1] [--port 5000] [--bots N] [--seed S] [--rounds 10]\n"
    "                     [--bot-delay-ms 600] [--log FILE]\n"
    "                     [--max-connections 64] [--max-per-address 8]\n"
    "                     [--max-seats-per-address 4] [--hello-timeout-ms 10000]\n"
    "                     [--hello-grace-ms 1500] [--start-countdown-ms 60000]\n"
    "                     [--lines-per-second 10] [--web-port PORT] [--web-dir DIR]\n";

template <typename Int>
bool parse_int(std::string_view text, Int lo, Int hi, Int& out) {
  Int v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Fills `o` from the command line; false (after saying why) on anything it does not understand.
bool parse_options(int argc, char** argv, ServerOptions& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      std::fprintf(stderr, "taluvo-server: %s needs a value\n%s", argv[i], kUsage);
      return false;
    }
    bool ok = true;
    if (arg == "--host") {
      o.host = std::string(value);
    } else if (arg == "--port") {
      ok = parse_int(value, 0, 65535, o.port);
    } else if (arg == "--bots") {
      // At least one seat stays free for a human: a table of bots alone never starts.
      ok = parse_int(value, 0, static_cast<int>(taluvo::server::kMaxSeats) - 1, o.bots);
    } else if (arg == "--seed") {
      std::uint64_t seed = 0;
      ok = parse_int<std::uint64_t>(value, 0, UINT64_MAX, seed);
      o.seed = seed;
    } else if (arg == "--rounds") {
      ok = parse_int(value, 1, taluvo::server::kHandSize, o.rounds);
    } else if (arg == "--bot-delay-ms") {
      ok = parse_int<std::int64_t>(value, 0, 3'600'000, o.bot_delay_ms);
    } else if (arg == "--max-connections") {
      ok = parse_int<std::size_t>(value, 1, 1'000'000, o.max_connections);
    } else if (arg == "--max-per-address") {
      ok = parse_int<std::size_t>(value, 1, 1'000'000, o.max_connections_per_address);
    } else if (arg == "--max-seats-per-address") {
      ok = parse_int<std::size_t>(value, 1, taluvo::server::kMaxSeats, o.max_seats_per_address);
    } else if (arg == "--hello-timeout-ms") {
      ok = parse_int<std::int64_t>(value, 1, 86'400'000, o.hello_timeout_ms);
    } else if (arg == "--hello-grace-ms") {
      ok = parse_int<std::int64_t>(value, 0, 86'400'000, o.hello_grace_ms);
    } else if (arg == "--start-countdown-ms") {
      ok = parse_int<std::int64_t>(value, 0, 86'400'000, o.start_countdown_ms);
    } else if (arg == "--lines-per-second") {
      ok = parse_int(value, 1, 1'000'000, o.lines_per_second);
    } else if (arg == "--watcher-idle-ms") {
      // Accepted for the scripts that pass it: watchers are no longer closed on a timer.
      std::int64_t unused = 0;
      ok = parse_int<std::int64_t>(value, 1, 86'400'000, unused);
    } else if (arg == "--web-port") {
      int port = 0;
      ok = parse_int(value, 0, 65535, port);
      o.web_port = port;
    } else if (arg == "--web-dir") {
      o.web_dir = std::string(value);
      ok = !value.empty();
    } else if (arg == "--log") {
      o.log_path = std::string(value);
      ok = !value.empty();
    } else {
      std::fprintf(stderr, "taluvo-server: unknown option %.*s\n%s", static_cast<int>(arg.size()),
                   arg.data(), kUsage);
      return false;
    }
    if (!ok) {
      std::fprintf(stderr, "taluvo-server: bad value for %.*s: %.*s\n",
                   static_cast<int>(arg.size()), arg.data(), static_cast<int>(value.size()),
                   value.data());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  if (!parse_options(argc, argv, options)) return 2;

  // Every thread inherits this mask, so the signals arrive only at the sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    taluvo::server::Server server(options);
    server.start();
    std::printf("taluvo-server listening on %s (bots %d, seed %llu, rounds %d)\n",
                server.address().c_str(), options.bots,
                static_cast<unsigned long long>(server.seed()), options.rounds);
    if (server.web_port() >= 0) std::printf("page: http://%s/\n", server.web_address().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.stop();
    std::printf("taluvo-server stopped (%s)\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "taluvo-server: %s\n", e.what());
    return 1;
  }
  return 0;
}
