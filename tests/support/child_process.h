#pragma once
// A program a test runs as a child process, with its output and errors in files and its exit
// status: one file per platform (child_process_posix.cpp, child_process_win.cpp). Killed when
// this goes, if it still runs.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace taluvo::testing {

class ChildProcess {
 public:
  // Starts `exe` with `args` in `dir`; standard output to `out` and errors to `err` (empty:
  // this process's own). It gets whatever this process holds that children may inherit.
  ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
               const std::filesystem::path& dir, const std::filesystem::path& out,
               const std::filesystem::path& err);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const;
  // Its exit status once it has ended, waiting up to `limit`; none while it still runs.
  std::optional<int> wait(std::chrono::milliseconds limit);
  bool running();
  void kill();
  // The system's number for it (a pid: POSIX tests send their signals to it).
  long id() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Opens something in this process that every child started with ChildProcess inherits, and
// gives its number as text (a descriptor, or a handle's value on Windows).
std::string open_inheritable();
// In a child: whether it holds what the number names.
bool holds(const std::string& number);

}  // namespace taluvo::testing
