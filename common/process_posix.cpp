// The POSIX calls behind process.h and process_sys.h.
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "common/process.h"
#include "common/process_sys.h"

extern char** environ;

namespace taluvo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::vector<std::string>& saved_args() {
  static std::vector<std::string> args;
  return args;
}

}  // namespace

void remember_command_line(int argc, char** argv) {
  saved_args().assign(argv, argv + argc);
}

fs::path executable_from_link(const std::string& link) {
  if (!std::string_view(link).ends_with(kDeletedSuffix)) return link;
  fs::path now = link.substr(0, link.size() - kDeletedSuffix.size());
  struct stat st;
  return stat(now.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? now : fs::path(link);
}

std::optional<fs::path> running_executable() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path) return std::nullopt;
  return executable_from_link(std::string(path, static_cast<std::size_t>(n)));
}

namespace sys {

void end_process(int status) {
  _exit(status);
}

void run_again(const fs::path& exe) {
  std::string path = exe.string();
  std::vector<std::string>& args = saved_args();
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
  argv.push_back(nullptr);
  // Not every descriptor is opened close-on-exec (libcurl's internal socket pairs are not);
  // the new run starts with the standard three only.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  execv(path.c_str(), argv.data());
}

bool spawn(const fs::path& exe) {
  std::string path = exe.string();
  char* argv[] = {path.data(), nullptr};
  // Descriptors opened without close-on-exec (libcurl's internal socket pairs are) would keep
  // this run's connections and files open in the new build.
  posix_spawn_file_actions_t actions;
  bool closing = posix_spawn_file_actions_init(&actions) == 0 &&
                 posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
  pid_t pid;
  return posix_spawn(&pid, path.c_str(), closing ? &actions : nullptr, nullptr, argv, environ) == 0;
}

}  // namespace sys
}  // namespace taluvo
