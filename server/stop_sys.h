#pragma once
// How the server is told to stop, one file per platform: signals on POSIX (stop_posix.cpp),
// console events on Windows (stop_win.cpp), where Ctrl+C and closing the console stand for
// SIGINT and Ctrl+Break for SIGTERM; Windows has nothing like SIGHUP.
namespace taluvo::server::sys {

enum class StopSignal {
  None,
  Interrupt,  // SIGINT, Ctrl+C, the console closed: end at once
  Terminate,  // SIGTERM, Ctrl+Break: the clean stop
  Reopen,     // SIGHUP: open the log anew
};

// What the platform calls a signal ("SIGTERM", "Ctrl+Break"), for what the server prints.
const char* name_of(StopSignal signal);

// From now on the stop signals reach wait_for_signal() alone; called before any thread starts.
void catch_stop_signals();
// Waits up to `timeout_ms` for the next one.
StopSignal wait_for_signal(int timeout_ms);
// The server has stopped: where the system ends the process once it was told (a closed
// console), it may do so now.
void stop_signals_done();

}  // namespace taluvo::server::sys
