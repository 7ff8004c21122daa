// taluvo-server: the reference game server with computer players.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>

#include "server/options.h"
#include "server/server.h"

int main(int argc, char** argv) {
  using namespace taluvo::server;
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

  // Every thread inherits this mask, so the signals arrive only at the sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    Server server(options);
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
