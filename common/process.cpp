// The waits of process.h, the same on every platform; the calls they make are in process_sys.h.
#include "common/process.h"

#include "common/process_sys.h"

namespace taluvo {

std::mutex& executable_guard() {
  static std::mutex guard;
  return guard;
}

void quit_process(void (*before_exit)()) {
  // An update may be swapping the executable; that takes milliseconds and must not be cut.
  executable_guard().lock();
  if (before_exit) before_exit();
  sys::end_process(0);
}

void run_own_executable_again() {
  // Never start an executable that an update is in the middle of replacing; the lock is
  // held until this process is replaced or ends.
  executable_guard().lock();
  if (std::optional<std::filesystem::path> exe = running_executable()) sys::run_again(*exe);
  sys::end_process(1);
}

void start_and_exit(const std::filesystem::path& exe) {
  sys::spawn(exe);
  sys::end_process(0);
}

}  // namespace taluvo
