#include <windows.h>

#include "common/process.h"
#include "common/utf8_path.h"
#include "tests/common/launcher.h"

namespace taluvo::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStarter = "TALUVO_PROCESS_TEST_STARTER";

std::wstring wide(const std::string& text) {
  return path_from_utf8(text).wstring();
}

std::string utf8(const std::wstring& text) {
  return utf8_of(fs::path(text));
}

fs::path lock_of(const fs::path& file) {
  fs::path lock = file;
  return lock += L".lock";
}

}  // namespace

std::string variable(const char* name) {
  wchar_t value[4096];
  DWORD n = GetEnvironmentVariableW(wide(name).c_str(), value, 4096);
  return n > 0 && n < 4096 ? utf8(std::wstring(value, n)) : std::string();
}

void set_variable(const char* name, const std::string& value) {
  SetEnvironmentVariableW(wide(name).c_str(), value.empty() ? nullptr : wide(value).c_str());
}

std::string own_command_line() {
  return utf8(GetCommandLineW());
}

void remember_own_command_line() {
  remember_command_line(0, nullptr);
}

std::string command_line_of(const fs::path& exe, const std::string& rest) {
  return "\"" + utf8_of(exe) + "\"" + rest;
}

std::vector<CommandLineCase> command_line_cases() {
  return {
      {"unquoted first argument", "first --one \"two words\" \"\" last",
       " --one \"two words\" \"\" last"},
      {"quoted first argument with spaces", "\"C:\\some dir\\first.exe\" --a  \"b c\"",
       " --a  \"b c\""},
      {"tab after the first argument", "first\t\"x y\"\t", "\t\"x y\"\t"},
      {"nothing after the first argument", "\"first\"", ""},
      {"non-ASCII", "first J\xc3\xb6rg \"\xe5\x90\x8d \xe5\x89\x8d\"",
       " J\xc3\xb6rg \"\xe5\x90\x8d \xe5\x89\x8d\""},
  };
}

int run_child(const fs::path& exe, const std::string& command_line, const fs::path& directory) {
  std::wstring line = wide(command_line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      directory.c_str(), &startup, &info))
    return -1;
  DWORD status = static_cast<DWORD>(-1);
  if (WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0)
    GetExitCodeProcess(info.hProcess, &status);
  else
    TerminateProcess(info.hProcess, 99);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<int>(status);
}

// An exclusive open of a file, inheritable: nobody else can open it while the handle lives.
void open_inheritable(const fs::path& file) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  CreateFileW(lock_of(file).c_str(), GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS, 0, nullptr);
}

bool inherited(const fs::path& file) {
  HANDLE lock =
      CreateFileW(lock_of(file).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (lock == INVALID_HANDLE_VALUE) return true;
  CloseHandle(lock);
  return false;
}

void note_starter() {
  set_variable(kStarter, std::to_string(GetCurrentProcessId()));
}

void wait_for_starter() {
  std::string id = variable(kStarter);
  HANDLE starter = id.empty() ? nullptr : OpenProcess(SYNCHRONIZE, FALSE, std::stoul(id));
  if (starter) {
    WaitForSingleObject(starter, 60000);
    CloseHandle(starter);
  }
}

}  // namespace taluvo::testing
