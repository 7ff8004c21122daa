// Process control on Windows, run in child processes of this test program: quitting and
// restarting wait for an executable swap in progress, a restart starts a new run with the
// command line after the first argument unchanged, the same working directory and environment
// and no inherited handle, the hand-over to a new build passes nothing on and always ends with
// status 0, the own executable is named on any path, and a running executable is moved aside
// by an install.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "common/fd_io.h"
#include "common/process.h"
#include "common/utf8_path.h"
#include "tests/common/scratch.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::Scratch;
using testing::write_file;

// A run of this program with kRole set plays the part named there before any test runs;
// kFile names the file it works with, kParent the process it must outlive.
constexpr const wchar_t* kRole = L"TALUVO_PROCESS_TEST_ROLE";
constexpr const wchar_t* kFile = L"TALUVO_PROCESS_TEST_FILE";
constexpr const wchar_t* kParent = L"TALUVO_PROCESS_TEST_PARENT";
constexpr const wchar_t* kStartExe = L"TALUVO_PROCESS_TEST_START";

std::wstring variable(const wchar_t* name) {
  wchar_t value[4096];
  DWORD n = GetEnvironmentVariableW(name, value, 4096);
  return n > 0 && n < 4096 ? std::wstring(value, n) : std::wstring();
}

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit = 60s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Written whole or not at all: the test waits for the name to appear.
void publish(const fs::path& report, const std::string& text) {
  fs::path part = report;
  part += L".part";
  write_file(part, text);
  MoveFileExW(part.c_str(), report.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void append(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

fs::path marker_of(const fs::path& file) {
  fs::path marker = file;
  return marker += L".swapped";
}

fs::path lock_of(const fs::path& file) {
  fs::path lock = file;
  return lock += L".lock";
}

// Another thread takes the executable guard as an install does for its swap; the swap marks
// `file` and lets go a moment later.
void hold_guard_for_a_swap(void (*mark)()) {
  static std::atomic<bool> held{false};
  std::thread([mark] {
    std::lock_guard<std::mutex> lock(executable_guard());
    held = true;
    // Long enough for the other thread to reach the guard when it does not wait for it.
    std::this_thread::sleep_for(100ms);
    mark();
  }).detach();
  while (!held) std::this_thread::yield();
}

// A handle the next run would inherit if handles were passed on: an exclusive open of a file
// that nobody else can open while it lives.
void open_inheritable_lock(const fs::path& file) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  CreateFileW(lock_of(file).c_str(), GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS, 0, nullptr);
}

// The new run: waits until the run that started it is gone (its handles closed with it), then
// tells whether the swap had finished, whether the lock is still held (an inherited handle),
// its working directory and its command line.
void report() {
  fs::path file(variable(kFile));
  HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(variable(kParent)));
  if (parent) {
    WaitForSingleObject(parent, 60000);
    CloseHandle(parent);
  }
  std::string text = fs::exists(marker_of(file)) ? "after swap\n" : "during swap\n";
  HANDLE lock =
      CreateFileW(lock_of(file).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  text += lock == INVALID_HANDLE_VALUE ? "open\n" : "closed\n";
  if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
  text += utf8_of(fs::current_path()) + "\n" + utf8_of(fs::path(GetCommandLineW()));
  publish(file, text);
}

fs::path g_file;

// The parts a child of a test plays; none for the test program itself.
const bool kPlayedARole = [] {
  std::wstring role = variable(kRole);
  if (role.empty()) return false;
  g_file = variable(kFile);
  if (role == L"wait") {
    fs::path running = g_file;
    write_file(running += L".running", "");
    wait_for([] { return fs::exists(g_file); });
  } else if (role == L"quit") {
    hold_guard_for_a_swap([] { append(g_file, "swapped "); });
    quit_process([] { append(g_file, "closed"); });
  } else if (role == L"restart" || role == L"start") {
    SetEnvironmentVariableW(kRole, L"report");
    SetEnvironmentVariableW(kParent, std::to_wstring(GetCurrentProcessId()).c_str());
    open_inheritable_lock(g_file);
    hold_guard_for_a_swap([] { write_file(marker_of(g_file), ""); });
    remember_command_line(0, nullptr);
    if (role == L"restart") run_own_executable_again();
    start_and_exit(fs::path(variable(kStartExe)));
  } else if (role == L"report") {
    report();
  } else if (role == L"whoami") {
    std::optional<fs::path> self = running_executable();
    publish(g_file, self ? utf8_of(*self) : "none");
  }
  ExitProcess(0);
}();

std::optional<fs::path> self() {
  return running_executable();
}

// Runs `exe` with `command_line` in `directory` as `role` working with `file`; the exit
// status, or -1 when it could not be started or did not end in time.
int run_child(const fs::path& exe, std::wstring command_line, const fs::path& directory,
              const wchar_t* role, const fs::path& file, const fs::path& start_exe = {}) {
  SetEnvironmentVariableW(kRole, role);
  SetEnvironmentVariableW(kFile, file.c_str());
  SetEnvironmentVariableW(kStartExe, start_exe.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  BOOL started = CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                                nullptr, directory.c_str(), &startup, &info);
  SetEnvironmentVariableW(kRole, nullptr);
  SetEnvironmentVariableW(kFile, nullptr);
  SetEnvironmentVariableW(kStartExe, nullptr);
  if (!started) return -1;
  DWORD status = static_cast<DWORD>(-1);
  if (WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0)
    GetExitCodeProcess(info.hProcess, &status);
  else
    TerminateProcess(info.hProcess, 99);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<int>(status);
}

std::wstring quoted(const fs::path& exe) {
  return L"\"" + exe.wstring() + L"\"";
}

// What a new run reported: started after the swap, no handle inherited, in `dir`, with
// `command_line`.
void expect_report(const fs::path& file, const fs::path& dir, const std::wstring& command_line) {
  std::istringstream report(read_file(file));
  std::string swap, lock, cwd, line;
  std::getline(report, swap);
  std::getline(report, lock);
  std::getline(report, cwd);
  std::getline(report, line, '\0');
  EXPECT_EQ(swap, "after swap");
  EXPECT_EQ(lock, "closed");
  EXPECT_TRUE(fs::equivalent(path_from_utf8(cwd), dir)) << cwd;
  EXPECT_EQ(line, utf8_of(fs::path(command_line)));
}

TEST(Process, QuitWaitsForTheSwapThenRunsTheGivenStep) {
  Scratch d;
  std::optional<fs::path> exe = self();
  ASSERT_TRUE(exe);
  fs::path file = d.path / "steps";
  EXPECT_EQ(run_child(*exe, quoted(*exe), d.path, L"quit", file), 0);
  EXPECT_EQ(read_file(file), "swapped closed");
}

TEST(Process, RunOwnExecutableAgainPassesTheCommandLineAndNoHandle) {
  std::optional<fs::path> exe = self();
  ASSERT_TRUE(exe);
  struct {
    const char* label;
    std::wstring command_line;
    std::wstring rest;  // what the new run's command line has after the executable
  } cases[] = {
      {"unquoted first argument", L"first --one \"two words\" \"\" last",
       L" --one \"two words\" \"\" last"},
      {"quoted first argument with spaces", L"\"C:\\some dir\\first.exe\" --a  \"b c\"",
       L" --a  \"b c\""},
      {"tab after the first argument", L"first\t\"x y\"\t", L"\t\"x y\"\t"},
      {"nothing after the first argument", L"\"first\"", L""},
      {"non-ASCII", L"first J\u00f6rg \"\u540d \u524d\"", L" J\u00f6rg \"\u540d \u524d\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch d;
    fs::path file = d.path / "report";
    // Started in its own working directory: the new run must be there too.
    fs::path dir = d.path / "work dir";
    fs::create_directory(dir);
    EXPECT_EQ(run_child(*exe, c.command_line, dir, L"restart", file), 0);
    ASSERT_TRUE(wait_for([&] { return fs::exists(file); }));
    expect_report(file, dir, quoted(*exe) + c.rest);
  }
}

TEST(Process, StartAndExitPassesNothingOnAndAlwaysEndsWithZero) {
  std::optional<fs::path> exe = self();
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
    EXPECT_EQ(run_child(*exe, quoted(*exe), d.path, L"start", file, c.start), 0);
    if (c.starts) {
      ASSERT_TRUE(wait_for([&] { return fs::exists(file); }));
      expect_report(file, d.path, quoted(next));
    }
  }
}

TEST(OwnExecutable, NamedOnANonAsciiPath) {
  std::optional<fs::path> exe = self();
  ASSERT_TRUE(exe);
  Scratch d;
  fs::path dir = d.path / path_from_utf8("J\xc3\xb6rg \xe5\x90\x8d \xf0\x9f\x98\x80");
  fs::create_directories(dir);
  fs::path copy = dir / "copy.exe";
  fs::copy_file(*exe, copy);
  fs::path file = d.path / "report";
  ASSERT_EQ(run_child(copy, quoted(copy), d.path, L"whoami", file), 0);
  ASSERT_TRUE(wait_for([&] { return fs::exists(file); }));
  EXPECT_TRUE(fs::equivalent(path_from_utf8(read_file(file)), copy)) << read_file(file);
}

// An install over the running program: its file moves aside, the new one takes the name.
TEST(RenameKeepingBackup, MovesARunningExecutableAside) {
  std::optional<fs::path> exe = self();
  ASSERT_TRUE(exe);
  Scratch d;
  fs::path to = d.path / "taluvo.exe", backup = d.path / "taluvo.exe.bak";
  fs::path stop = d.path / "stop";
  fs::copy_file(*exe, to);
  std::string old_build = read_file(to);

  std::thread running([&] { run_child(to, quoted(to), d.path, L"wait", stop); });
  ASSERT_TRUE(wait_for([&] { return fs::exists(d.path / "stop.running"); }));

  write_file(d.path / ".new", "new build");
  EXPECT_TRUE(rename_keeping_backup(d.path / ".new", to, backup));
  EXPECT_EQ(read_file(to), "new build");
  EXPECT_EQ(read_file(backup), old_build);  // still running: left for the next install

  // The next install while the old build still runs from the backup: nothing changes.
  write_file(d.path / ".newer", "newer build");
  EXPECT_FALSE(rename_keeping_backup(d.path / ".newer", to, backup));
  EXPECT_EQ(read_file(to), "new build");
  EXPECT_FALSE(fs::exists(d.path / ".newer"));

  write_file(stop, "");
  running.join();
  write_file(d.path / ".newest", "newest build");
  EXPECT_TRUE(rename_keeping_backup(d.path / ".newest", to, backup));
  EXPECT_EQ(read_file(to), "newest build");
  EXPECT_FALSE(fs::exists(backup));
}

}  // namespace
}  // namespace taluvo
