#include <windows.h>

#include <string_view>
#include <vector>

#include "common/process.h"
#include "common/utf8_path.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;

std::wstring& saved_command_line() {
  static std::wstring line;
  return line;
}

// What follows the first argument, exactly as it was: a quoted first argument ends at the next
// quote, an unquoted one at the first space or tab (the rule the C runtime splits argv[0] by).
std::wstring_view after_first_argument(std::wstring_view line) {
  std::size_t end;
  if (!line.empty() && line[0] == L'"') {
    end = line.find(L'"', 1);
    end = end == std::wstring_view::npos ? line.size() : end + 1;
  } else {
    end = line.find_first_of(L" \t");
    if (end == std::wstring_view::npos) end = line.size();
  }
  return line.substr(end);
}

// Ends the process at once, no other thread's clean-up run: as the POSIX side's _exit.
[[noreturn]] void end_now(UINT status) {
  TerminateProcess(GetCurrentProcess(), status);
  ExitProcess(status);
}

// Starts `exe` with `command_line`, passing on no handle; the new run gets this one's working
// directory and environment.
bool start(const fs::path& exe, std::wstring command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &info))
    return false;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

std::wstring quoted(const fs::path& exe) {
  return L"\"" + exe.wstring() + L"\"";
}

}  // namespace

std::mutex& executable_guard() {
  static std::mutex guard;
  return guard;
}

void remember_command_line(int, char**) {
  // The raw line, not argv: splitting and joining again would not give back every quote.
  saved_command_line() = GetCommandLineW();
}

fs::path executable_from_link(const std::string& link) {
  return path_from_utf8(link);
}

std::optional<fs::path> running_executable() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) return fs::path(std::wstring(buffer.data(), n));
    if (buffer.size() >= 32768) return std::nullopt;  // longer than any path can be
    buffer.resize(buffer.size() * 2);
  }
}

void quit_process(void (*before_exit)()) {
  // An update may be swapping the executable; that takes milliseconds and must not be cut.
  executable_guard().lock();
  if (before_exit) before_exit();
  end_now(0);
}

void run_own_executable_again() {
  // Never start an executable that an update is in the middle of replacing; the lock is
  // held until this process ends.
  executable_guard().lock();
  // A running process cannot be replaced here: the new run starts beside it, this one ends.
  std::optional<fs::path> exe = running_executable();
  if (exe && start(*exe, quoted(*exe) + std::wstring(after_first_argument(saved_command_line()))))
    end_now(0);
  end_now(1);
}

void start_and_exit(const fs::path& exe) {
  start(exe, quoted(exe));
  end_now(0);
}

}  // namespace taluvo
