// The Windows calls behind process.h and process_sys.h.
#include <windows.h>

#include <string_view>
#include <vector>

#include "common/process.h"
#include "common/process_sys.h"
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

namespace sys {

// At once, no other thread's clean-up run: as the POSIX side's _exit.
void end_process(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));
}

// A running process cannot be replaced here: the new run starts beside it, this one ends.
void run_again(const fs::path& exe) {
  if (start(exe, quoted(exe) + std::wstring(after_first_argument(saved_command_line()))))
    end_process(0);
}

bool spawn(const fs::path& exe) {
  return start(exe, quoted(exe));
}

}  // namespace sys
}  // namespace taluvo
