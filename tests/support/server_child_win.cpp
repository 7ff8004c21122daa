#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "common/utf8_path.h"
#include "support/server_child.h"

namespace taluvo::testing {

struct ServerChild::Impl {
  PROCESS_INFORMATION info{};
};

void ServerChild::read_ports(const std::string& banner, bool web) {
  if (auto at = banner.find("127.0.0.1:"); at != std::string::npos) {
    port = std::atoi(banner.c_str() + at + 10);
  }
  if (auto at = banner.find("page: http://127.0.0.1:"); web && at != std::string::npos) {
    web_port = std::atoi(banner.c_str() + at + 23);
  }
}

// Windows has no limit of descriptors to set: `nofile` is not used.
ServerChild::ServerChild(const std::string& exe, std::vector<std::string> args, long)
    : impl_(std::make_unique<Impl>()) {
  std::wstring line = L"\"" + path_from_utf8(exe).wstring() + L"\"";
  for (const std::string& a : args) line += L" \"" + path_from_utf8(a).wstring() + L"\"";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring exe_w = path_from_utf8(exe).wstring();
  BOOL started = CreateProcessW(exe_w.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, &startup, &impl_->info);
  CloseHandle(write_end);
  if (!started) {
    impl_->info = {};
    CloseHandle(read_end);
    return;
  }
  // The banner comes within 20 s, or the server's end closes the pipe; a stuck server is
  // ended after that, which closes it too.
  HANDLE process = impl_->info.hProcess;
  HANDLE watchdog = CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        if (WaitForSingleObject(static_cast<HANDLE>(p), 20'000) == WAIT_TIMEOUT) {
          TerminateProcess(static_cast<HANDLE>(p), 124);
        }
        return 0;
      },
      process, 0, nullptr);
  bool web = std::find(args.begin(), args.end(), "--web-port") != args.end();
  std::string banner;
  char c;
  DWORD n = 0;
  while (std::count(banner.begin(), banner.end(), '\n') < (web ? 2 : 1) &&
         ReadFile(read_end, &c, 1, &n, nullptr) && n == 1) {
    banner += c;
  }
  CloseHandle(read_end);
  read_ports(banner, web);
  if (watchdog) CloseHandle(watchdog);
}

ServerChild::~ServerChild() {
  if (impl_->info.hProcess) {
    TerminateProcess(impl_->info.hProcess, 137);
    WaitForSingleObject(impl_->info.hProcess, 10'000);
    CloseHandle(impl_->info.hThread);
    CloseHandle(impl_->info.hProcess);
  }
}

bool ServerChild::alive() const {
  return impl_->info.hProcess && WaitForSingleObject(impl_->info.hProcess, 0) == WAIT_TIMEOUT;
}

// What the load benchmark reads of a Linux process; a Windows run reports none.
long ServerChild::status_kib(const char*) const {
  return -1;
}

double ServerChild::cpu_seconds() const {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(impl_->info.hProcess, &created, &ended, &kernel, &user)) return 0;
  auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

}  // namespace taluvo::testing
