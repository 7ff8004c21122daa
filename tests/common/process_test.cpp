// Process control, run in children of this test program that play a part: quitting and
// restarting wait for an executable swap in progress, a restart starts the own executable again
// with the command line after the first argument unchanged, in the same working directory and
// with nothing passed on but the standard three, the hand-over to a new build passes nothing on
// and always ends with status 0, and the own executable is named on any path.
#include "common/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "common/utf8_path.h"
#include "tests/common/launcher.h"
#include "tests/common/scratch.h"
#include "tests/support/wait.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CommandLineCase;
using testing::read_file;
using testing::run_as;
using testing::Scratch;
using testing::variable;
using testing::write_file;

// A run of this program with kRole set plays the part named there before any test runs; kFile
// names the file it works with, kStartExe what it starts.
constexpr const char* kRole = "TALUVO_PROCESS_TEST_ROLE";
constexpr const char* kFile = "TALUVO_PROCESS_TEST_FILE";
constexpr const char* kStartExe = "TALUVO_PROCESS_TEST_START";

// Written whole or not at all: the test waits for the name to appear.
void publish(const fs::path& report, const std::string& text) {
  fs::path part = report;
  part += ".part";
  write_file(part, text);
  fs::rename(part, report);
}

void append(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

fs::path marker_of(const fs::path& file) {
  fs::path marker = file;
  return marker += ".swapped";
}

// Another thread takes the executable guard as an install does for its swap; the swap marks
// what it did and lets go a moment later.
void hold_guard_for_a_swap(void (*mark)()) {
  static std::atomic<bool> held{false};
  std::thread([mark] {
    std::lock_guard<std::mutex> lock(executable_guard());
    held = true;
    // Long enough for the other thread to get past the guard, starting a process included,
    // when it does not wait for it; a run that does not wait ends before the mark is made.
    std::this_thread::sleep_for(1s);
    mark();
  }).detach();
  while (!held) std::this_thread::yield();
}

// The new run: once the run that started it is gone, tells whether the swap had finished,
// whether it was handed anything, its working directory and its command line.
void report(const fs::path& file) {
  testing::wait_for_starter();
  std::string text = fs::exists(marker_of(file)) ? "after swap\n" : "during swap\n";
  text += testing::inherited(file) ? "open\n" : "closed\n";
  text += utf8_of(fs::current_path()) + "\n" + testing::own_command_line();
  publish(file, text);
}

fs::path g_file;

// The parts a child of a test plays; none for the test program itself.
const bool kPlayedARole = [] {
  std::string role = variable(kRole);
  if (role.empty()) return false;
  g_file = path_from_utf8(variable(kFile));
  if (role == "wait") {
    fs::path running = g_file;
    write_file(running += ".running", "");
    testing::wait_until([] { return fs::exists(g_file); }, 60s);
  } else if (role == "quit") {
    hold_guard_for_a_swap([] { append(g_file, "swapped "); });
    quit_process([] { append(g_file, "closed"); });
  } else if (role == "restart" || role == "start") {
    testing::set_variable(kRole, "report");
    testing::note_starter();
    testing::open_inheritable(g_file);
    if (role == "start") start_and_exit(path_from_utf8(variable(kStartExe)));
    hold_guard_for_a_swap([] { write_file(marker_of(g_file), ""); });
    testing::remember_own_command_line();
    run_own_executable_again();
  } else if (role == "report") {
    report(g_file);
  } else if (role == "whoami") {
    std::optional<fs::path> self = running_executable();
    publish(g_file, self ? utf8_of(*self) : "none");
  }
  std::_Exit(0);
}();

bool appears(const fs::path& file) {
  return testing::wait_until([&] { return fs::exists(file); }, 60s);
}

// What a new run reported: nothing handed on, in `dir`, with `command_line`, and (for a
// restart, which waits for it) started after the swap.
void expect_report(const fs::path& file, const fs::path& dir, const std::string& command_line,
                   bool after_swap) {
  std::istringstream report(read_file(file));
  std::string swap, handed, cwd;
  std::getline(report, swap);
  std::getline(report, handed);
  std::getline(report, cwd);
  std::string line{std::istreambuf_iterator<char>(report), {}};
  if (after_swap) {
    EXPECT_EQ(swap, "after swap");
  }
  EXPECT_EQ(handed, "closed");
  EXPECT_TRUE(fs::equivalent(path_from_utf8(cwd), dir)) << cwd;
  EXPECT_EQ(line, command_line);
}

TEST(Process, QuitWaitsForTheSwapThenRunsTheGivenStep) {
  std::optional<fs::path> exe = running_executable();
  ASSERT_TRUE(exe);
  Scratch d;
  fs::path file = d.path / "steps";
  EXPECT_EQ(run_as("quit", file, *exe, testing::command_line_of(*exe, ""), d.path), 0);
  EXPECT_EQ(read_file(file), "swapped closed");
}

TEST(Process, RunOwnExecutableAgainPassesTheCommandLineAndNothingElse) {
  std::optional<fs::path> exe = running_executable();
  ASSERT_TRUE(exe);
  for (const CommandLineCase& c : testing::command_line_cases()) {
    SCOPED_TRACE(c.label);
    Scratch d;
    fs::path file = d.path / "report";
    // Started in its own working directory: the new run must be there too.
    fs::path dir = d.path / "work dir";
    fs::create_directory(dir);
    EXPECT_EQ(run_as("restart", file, *exe, c.line, dir), 0);
    ASSERT_TRUE(appears(file));
    expect_report(file, dir, testing::command_line_of(*exe, c.rest), true);
  }
}

TEST(Process, StartAndExitPassesNothingOnAndAlwaysEndsWithZero) {
  std::optional<fs::path> exe = running_executable();
  ASSERT_TRUE(exe);
  Scratch d;
  fs::path next = d.path / "next build.exe";
  fs::copy_file(*exe, next);
  struct {
    const char* label;
    fs::path start;
    bool starts;
  } cases[] = {
      {"a new build", next, true},
      {"nothing to start", d.path / "missing.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path file = d.path / "report";
    fs::remove(file);
    EXPECT_EQ(run_as("start", file, *exe, testing::command_line_of(*exe, ""), d.path, c.start), 0);
    if (c.starts) {
      ASSERT_TRUE(appears(file));
      expect_report(file, d.path, testing::command_line_of(next, ""), false);
    }
  }
}

TEST(OwnExecutable, NamedOnANonAsciiPath) {
  std::optional<fs::path> exe = running_executable();
  ASSERT_TRUE(exe);
  Scratch d;
  fs::path dir = d.path / path_from_utf8("J\xc3\xb6rg \xe5\x90\x8d \xf0\x9f\x98\x80");
  fs::create_directories(dir);
  fs::path copy = dir / "copy.exe";
  fs::copy_file(*exe, copy);
  fs::path file = d.path / "report";
  ASSERT_EQ(run_as("whoami", file, copy, testing::command_line_of(copy, ""), d.path), 0);
  ASSERT_TRUE(appears(file));
  EXPECT_TRUE(fs::equivalent(path_from_utf8(read_file(file)), copy)) << read_file(file);
}

}  // namespace

int testing::run_as(const char* role, const fs::path& file, const fs::path& exe,
                    const std::string& command_line, const fs::path& directory,
                    const fs::path& start_exe) {
  set_variable(kRole, role);
  set_variable(kFile, utf8_of(file));
  set_variable(kStartExe, utf8_of(start_exe));
  int status = run_child(exe, command_line, directory);
  set_variable(kRole, "");
  set_variable(kFile, "");
  set_variable(kStartExe, "");
  return status;
}

}  // namespace taluvo
