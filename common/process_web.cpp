// The page's side of process.h and process_sys.h: the program is the page, so running it again
// is reloading the page, and nothing else can be started.
#include <emscripten.h>
#include <unistd.h>

#include "common/process.h"
#include "common/process_sys.h"

namespace taluvo {

void remember_command_line(int, char**) {}

std::optional<std::filesystem::path> running_executable() {
  return std::filesystem::path("/taluvo.html");
}

namespace sys {

void end_process(int status) {
  _exit(status);
}

void run_again(const std::filesystem::path&) {
  // The reload starts once the browser has its turn; until the page goes away this run sleeps,
  // as a process being replaced would.
  EM_ASM({ location.reload(); });
  for (;;) emscripten_sleep(1000);
}

bool spawn(const std::filesystem::path&) {
  return false;
}

}  // namespace sys
}  // namespace taluvo
