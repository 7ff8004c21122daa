// taluvo-local.exe, what the Start menu's "Taluvo" runs when the client is built for this
// machine: the server beside it in its local-game mode, without a console window. The server
// starts the client, and a game with computer players for it unless a game server answers
// already; it ends when the client does. When it fails, what it said is shown in a message box.
#include <windows.h>

#include <string>

#include "launcher_config.h"

namespace {

std::wstring own_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/"));
}

// One argument as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

std::wstring widen(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  }
  return out;
}

// Keeps the end of what the server says: its last lines tell why it stopped.
void read_available(HANDLE pipe, std::string& said) {
  constexpr std::size_t kKeep = 4096;
  DWORD available = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    char buf[1024];
    DWORD got = 0;
    if (!ReadFile(pipe, buf, sizeof buf, &got, nullptr) || got == 0) return;
    said.append(buf, got);
    if (said.size() > kKeep) said.erase(0, said.size() - kKeep);
  }
}

int fail(const std::wstring& why) {
  MessageBoxW(nullptr, why.c_str(), L"Taluvo", MB_OK | MB_ICONERROR);
  return 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::wstring folder = own_folder();
  std::wstring server = folder + L"\\taluvo-server.exe";
  std::wstring command = quoted(server) + L" --local-game " + quoted(folder + L"\\taluvo.exe") +
                         L" --host " + quoted(widen(taluvo::kLocalHost)) +
                         L" --port 5000 --bots 3";

  // The server's errors come through a pipe, its other output goes nowhere; only these are
  // handed on.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&err_read, &err_write, &inherit, 0)) return fail(L"Keine Pipe zum Server.");
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE handed[] = {err_write, null};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string storage(size, '\0');
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  STARTUPINFOEXW start{};
  start.StartupInfo.cb = sizeof start;
  start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  start.StartupInfo.hStdInput = null;
  start.StartupInfo.hStdOutput = null;
  start.StartupInfo.hStdError = err_write;
  if (InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed,
                                sizeof handed, nullptr, nullptr)) {
    start.lpAttributeList = attributes;
  }
  PROCESS_INFORMATION process{};
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                (start.lpAttributeList ? EXTENDED_STARTUPINFO_PRESENT : 0);
  BOOL started = CreateProcessW(server.c_str(), command.data(), nullptr, nullptr, TRUE, flags,
                                nullptr, nullptr, &start.StartupInfo, &process);
  if (start.lpAttributeList) DeleteProcThreadAttributeList(attributes);
  CloseHandle(err_write);
  if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
  if (!started) {
    CloseHandle(err_read);
    return fail(L"Das Spiel konnte nicht gestartet werden: " + server + L" startet nicht.");
  }
  CloseHandle(process.hThread);

  // The client holds the pipe too and may outlive a server that failed: the server's end is
  // what counts, and what it said until then.
  std::string said;
  while (WaitForSingleObject(process.hProcess, 100) == WAIT_TIMEOUT) read_available(err_read, said);
  read_available(err_read, said);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(err_read);
  // The server passes on the client's status, and a client that ended badly has said nothing
  // here: only the server's own reason is worth a message.
  std::size_t end = said.find_last_not_of("\r\n");
  said.erase(end == std::string::npos ? 0 : end + 1);
  if (status != 0 && !said.empty()) {
    constexpr std::size_t kShown = 600;
    if (said.size() > kShown) said.erase(0, said.size() - kShown);
    fail(L"Das Spiel konnte nicht gestartet werden.\n\n" + widen(said));
  }
  return static_cast<int>(status);
}
