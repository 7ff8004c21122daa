#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "common/process.h"
#include "tests/common/launcher.h"
#include "tests/common/scratch.h"
#include "tests/support/wait.h"

namespace taluvo::testing {

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// A descriptor number far above what the test runner opens itself, left open without
// close-on-exec on the way into a new program.
constexpr int kInherited = 100;

std::vector<std::string> arguments_of(const std::string& line) {
  std::vector<std::string> args;
  std::string::size_type at = 0;
  for (std::string::size_type end; (end = line.find('\0', at)) != std::string::npos; at = end + 1)
    args.push_back(line.substr(at, end - at));
  return args;
}

}  // namespace

std::string variable(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

void set_variable(const char* name, const std::string& value) {
  if (value.empty()) {
    unsetenv(name);
  } else {
    setenv(name, value.c_str(), 1);
  }
}

std::string own_command_line() {
  return read_file("/proc/self/cmdline");
}

void remember_own_command_line() {
  std::vector<std::string> args = arguments_of(own_command_line());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  remember_command_line(static_cast<int>(args.size()), argv.data());
}

std::string command_line_of(const fs::path& exe, const std::string& rest) {
  return exe.string() + '\0' + rest;
}

std::vector<CommandLineCase> command_line_cases() {
  return {
      {"blanks and an empty argument", "argv0 is not passed on\0--first\0two words\0\0"s,
       "--first\0two words\0\0"s},
      {"nothing after the first argument", "first\0"s, ""},
      {"non-ASCII", "first\0J\xc3\xb6rg\0\xe5\x90\x8d \xe5\x89\x8d\0"s,
       "J\xc3\xb6rg\0\xe5\x90\x8d \xe5\x89\x8d\0"s},
  };
}

int run_child(const fs::path& exe, const std::string& command_line, const fs::path& directory) {
  std::vector<std::string> args = arguments_of(command_line);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (chdir(directory.c_str()) == 0) execv(exe.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  bool ended = wait_until([&] { return waitpid(child, &status, WNOHANG) == child; },
                          std::chrono::minutes(1));
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void open_inheritable(const fs::path&) {
  int p[2];
  if (pipe(p) != 0 || dup2(p[0], kInherited) != kInherited) _exit(5);
}

bool inherited(const fs::path&) {
  return fcntl(kInherited, F_GETFD) != -1;
}

void note_starter() {}

void wait_for_starter() {}

}  // namespace taluvo::testing
