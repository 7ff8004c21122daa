// The stop signals on Windows: console events, taken by a handler the system runs on a thread
// of its own and handed to the main thread's wait.
#include <windows.h>

#include <atomic>

#include "server/stop_sys.h"

namespace taluvo::server::sys {
namespace {

// What the handler saw and the main thread has not taken yet: a second Ctrl+Break must not
// merge into the first.
std::atomic<int> interrupts{0};
std::atomic<int> terminates{0};
HANDLE arrived = nullptr;   // set when one came
HANDLE finished = nullptr;  // set once the server has stopped

StopSignal take(std::atomic<int>& count, StopSignal signal) {
  for (int n = count.load(); n > 0;) {
    if (count.compare_exchange_weak(n, n - 1)) return signal;
  }
  return StopSignal::None;
}

BOOL WINAPI on_console_event(DWORD type) {
  ++(type == CTRL_BREAK_EVENT ? terminates : interrupts);
  SetEvent(arrived);
  // The system ends the process when the handler of these returns: the server stops first (it
  // gets a few seconds).
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    WaitForSingleObject(finished, 4000);
  }
  return TRUE;
}

}  // namespace

const char* name_of(StopSignal signal) {
  switch (signal) {
    case StopSignal::Interrupt:
      return "Ctrl+C";
    case StopSignal::Terminate:
      return "Ctrl+Break";
    case StopSignal::Reopen:
    case StopSignal::None:
      break;
  }
  return "no signal";
}

void catch_stop_signals() {
  arrived = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignal wait_for_signal(int timeout_ms) {
  if (interrupts == 0 && terminates == 0) {
    WaitForSingleObject(arrived, static_cast<DWORD>(timeout_ms));
  }
  StopSignal signal = take(interrupts, StopSignal::Interrupt);
  return signal != StopSignal::None ? signal : take(terminates, StopSignal::Terminate);
}

void stop_signals_done() {
  SetEvent(finished);
}

}  // namespace taluvo::server::sys
