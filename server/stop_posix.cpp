// The stop signals on POSIX: blocked in every thread and taken by sigtimedwait on the main one.
#include <pthread.h>
#include <signal.h>

#include <initializer_list>

#include "server/stop_sys.h"

namespace taluvo::server::sys {
namespace {

sigset_t& stop_signals() {
  static sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&s, sig);
    return s;
  }();
  return set;
}

}  // namespace

const char* name_of(StopSignal signal) {
  switch (signal) {
    case StopSignal::Interrupt:
      return "SIGINT";
    case StopSignal::Terminate:
      return "SIGTERM";
    case StopSignal::Reopen:
      return "SIGHUP";
    case StopSignal::None:
      break;
  }
  return "no signal";
}

void catch_stop_signals() {
  // Every thread inherits this mask, so the signals arrive only at the wait below.
  pthread_sigmask(SIG_BLOCK, &stop_signals(), nullptr);
  signal(SIGPIPE, SIG_IGN);
}

StopSignal wait_for_signal(int timeout_ms) {
  timespec tick{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
  switch (sigtimedwait(&stop_signals(), nullptr, &tick)) {
    case SIGINT:
      return StopSignal::Interrupt;
    case SIGTERM:
      return StopSignal::Terminate;
    case SIGHUP:
      return StopSignal::Reopen;
    default:
      return StopSignal::None;
  }
}

void stop_signals_done() {}

}  // namespace taluvo::server::sys
