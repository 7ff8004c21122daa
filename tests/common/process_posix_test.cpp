// Process control run in forked children: quitting and restarting wait for an executable swap
// in progress, a restart passes the command line on unchanged, neither a restart nor the
// hand-over to a new build passes on a descriptor beyond the standard three, and the own
// executable is found at its path after it was replaced.
#include "common/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/common/scratch.h"

extern char** environ;

namespace taluvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::Scratch;
using testing::write_file;

// A descriptor number far above what the test runner opens itself, left open without
// close-on-exec on the way into a new program.
constexpr int kInherited = 100;
constexpr const char* kReportVariable = "TALUVO_PROCESS_TEST_REPORT";
constexpr const char* kSwapMarker = "swap-done";

void write_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A run of this test program started by RunOwnExecutableAgain below reports what it was given
// and ends before any test runs: whether the swap had finished, whether the extra descriptor
// came along, and its command line.
const bool kStartedToReport = [] {
  const char* report = std::getenv(kReportVariable);
  if (!report) return false;
  std::string text =
      fs::exists(fs::path(report).parent_path() / kSwapMarker) ? "after swap\n" : "during swap\n";
  text += fcntl(kInherited, F_GETFD) == -1 ? "closed\n" : "open\n";
  text += read_file("/proc/self/cmdline");
  std::string part = std::string(report) + ".part";
  int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  write_bytes(fd, text);
  close(fd);
  rename(part.c_str(), report);
  _exit(0);
}();

void open_inherited_descriptor() {
  int p[2];
  if (pipe(p) != 0 || dup2(p[0], kInherited) != kInherited) _exit(5);
}

int exit_status(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool wait_for_file(const fs::path& p) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// In a child: another thread takes the executable guard as an install does for its swap, and
// `then` runs once it holds it. The swap writes `marker` and lets go a moment later.
void hold_guard_for_a_swap(void (*marker)()) {
  static std::atomic<bool> held{false};
  std::thread([marker] {
    std::lock_guard<std::mutex> lock(executable_guard());
    held = true;
    // Long enough for the other thread to reach the guard when it does not wait for it.
    std::this_thread::sleep_for(100ms);
    marker();
  }).detach();
  while (!held) std::this_thread::yield();
}

int g_pipe_out = -1;
fs::path g_swap_marker;

TEST(Process, QuitWaitsForTheSwapThenRunsTheGivenStep) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(p[0]);
    g_pipe_out = p[1];
    hold_guard_for_a_swap([] { write_bytes(g_pipe_out, "swapped "); });
    quit_process([] { write_bytes(g_pipe_out, "closed"); });
  }
  close(p[1]);
  std::string seen;
  char buf[64];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
    seen.append(buf, static_cast<std::size_t>(n));
  close(p[0]);
  EXPECT_EQ(seen, "swapped closed");
  EXPECT_EQ(exit_status(child), 0);
}

TEST(Process, RunOwnExecutableAgainPassesTheCommandLineAndNoOtherDescriptor) {
  Scratch d;
  fs::path report = d.path / "report";
  g_swap_marker = d.path / kSwapMarker;
  std::string args[] = {"argv0 is not passed on", "--first", "two words", ""};
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
    remember_command_line(4, argv);
    setenv(kReportVariable, report.c_str(), 1);
    open_inherited_descriptor();
    hold_guard_for_a_swap([] { write_file(g_swap_marker, ""); });
    run_own_executable_again();
  }
  // The new run keeps the child's process id.
  EXPECT_EQ(exit_status(child), 0);
  ASSERT_TRUE(wait_for_file(report));
  std::optional<fs::path> self = running_executable();
  ASSERT_TRUE(self);
  using namespace std::string_literals;
  EXPECT_EQ(read_file(report),
            "after swap\nclosed\n"s + self->string() + '\0' + "--first\0two words\0\0"s);
}

TEST(Process, StartAndExitPassesOnNoOtherDescriptorAndAlwaysEndsWithZero) {
  Scratch d;
  fs::path report = d.path / "report";
  fs::path next = d.path / "next";
  write_file(next,
             "#!/bin/sh\n{ [ -e /proc/$$/fd/100 ] && echo open || echo closed; } > " +
                 report.string() + ".part && mv " + report.string() + ".part " + report.string() +
                 "\n",
             0755);
  struct {
    const char* label;
    fs::path exe;
    bool starts;
  } cases[] = {
      {"a new build", next, true},
      {"nothing to start", d.path / "missing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      open_inherited_descriptor();
      start_and_exit(c.exe);
    }
    EXPECT_EQ(exit_status(child), 0);
    if (c.starts) {
      ASSERT_TRUE(wait_for_file(report));
      EXPECT_EQ(read_file(report), "closed\n");
    }
  }
}

TEST(OwnExecutable, ReplacedFileIsFoundAtItsPath) {
  Scratch d;
  fs::path prog = d.path / "prog";
  fs::copy_file("/bin/sleep", prog);
  std::string path = prog.string(), seconds = "60";
  char* argv[] = {path.data(), seconds.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  // Another instance installs over the file this one runs from.
  write_file(d.path / "next", "next build", 0755);
  fs::rename(d.path / "next", prog);
  char link[4096];
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), link, sizeof link);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_GT(n, 0);
  std::string text(link, static_cast<std::size_t>(n));
  EXPECT_EQ(text, path + " (deleted)");
  EXPECT_EQ(executable_from_link(text), prog);

  fs::create_directories(d.path / "dir");
  struct {
    std::string link;
    fs::path resolved;
  } cases[] = {
      {path, prog},
      {(d.path / "gone").string() + " (deleted)", (d.path / "gone").string() + " (deleted)"},
      {(d.path / "dir").string() + " (deleted)", (d.path / "dir").string() + " (deleted)"},
      {path + " (deleted) (deleted)", path + " (deleted) (deleted)"},
  };
  for (const auto& c : cases) EXPECT_EQ(executable_from_link(c.link), c.resolved) << c.link;
}

}  // namespace
}  // namespace taluvo
