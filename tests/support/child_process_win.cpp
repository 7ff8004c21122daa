#include <windows.h>

#include "common/utf8_path.h"
#include "support/child_process.h"

namespace taluvo::testing {
namespace {

// One argument as the C runtime splits it back: quoted when it holds a blank or a quote, with
// the backslashes before a quote doubled.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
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

// A file for a child's output, inheritable; none when it cannot be made.
HANDLE open_output(const std::filesystem::path& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

}  // namespace

struct ChildProcess::Impl {
  PROCESS_INFORMATION info{};
  std::optional<int> status;
};

ChildProcess::ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
                           const std::filesystem::path& dir, const std::filesystem::path& out,
                           const std::filesystem::path& err)
    : impl_(std::make_unique<Impl>()) {
  std::wstring line = quoted(exe.wstring());
  for (const std::string& a : args) line += L" " + quoted(path_from_utf8(a).wstring());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out_file = out.empty() ? nullptr : open_output(out);
  HANDLE err_file = err.empty() ? nullptr : open_output(err);
  startup.hStdOutput = out_file ? out_file : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = err_file ? err_file : GetStdHandle(STD_ERROR_HANDLE);
  // A console of its own, so that console events can be sent to it alone.
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP, nullptr, dir.c_str(), &startup,
                      &impl_->info)) {
    impl_->info = {};
  }
  if (out_file) CloseHandle(out_file);
  if (err_file) CloseHandle(err_file);
}

ChildProcess::~ChildProcess() {
  if (running()) kill();
  wait(std::chrono::seconds(10));
  if (impl_->info.hProcess) {
    CloseHandle(impl_->info.hThread);
    CloseHandle(impl_->info.hProcess);
  }
}

bool ChildProcess::started() const {
  return impl_->info.hProcess != nullptr;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  if (!started() || impl_->status) return impl_->status;
  if (WaitForSingleObject(impl_->info.hProcess, static_cast<DWORD>(limit.count())) ==
      WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(impl_->info.hProcess, &code);
    impl_->status = static_cast<int>(code);
  }
  return impl_->status;
}

bool ChildProcess::running() {
  return started() && !wait(std::chrono::milliseconds(0));
}

void ChildProcess::kill() {
  if (running()) TerminateProcess(impl_->info.hProcess, 137);
}

long ChildProcess::id() const {
  return static_cast<long>(impl_->info.dwProcessId);
}

std::string open_inheritable() {
  static const HANDLE handle = [] {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE h = CreateEventW(&inherit, TRUE, FALSE, nullptr);
    return h;
  }();
  return std::to_string(reinterpret_cast<UINT_PTR>(handle));
}

bool holds(const std::string& number) {
  DWORD flags = 0;
  auto handle = reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(std::stoull(number)));
  return GetHandleInformation(handle, &flags) != 0;
}

}  // namespace taluvo::testing
