// The fixture's system side on Windows, which the tests run under wine: the Linux tools
// (python3, minisign, openssl, the release script) are started by their Unix paths, with Unix
// paths for their files. Wine gives no handle to wait on for such a program, so a shell
// around it leaves its exit status in a file, and the host writes its ports and process id
// into one. Sockets are found by their handle values.
// winsock2.h before windows.h, which would bring the older winsock.h.
#include <winsock2.h>

#include <aclapi.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/utf8_path.h"
#include "tests/support/wait.h"
#include "tests/update/update_fixture.h"

namespace taluvo::testing {
namespace {

using namespace std::chrono_literals;

std::wstring wide(const std::string& utf8) {
  return path_from_utf8(utf8).wstring();
}

// Quotes one argument so that the command line splits back into exactly it.
std::string quoted(const std::string& arg) {
  std::string out = "\"";
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  return out + "\"";
}

// Starts a program of the machine wine runs on, with no standard handle of ours.
bool start_unix_program(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + quoted(a);
  std::wstring command = wide(line);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inheritable, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &si, &pi);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!ok) return false;
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  return true;
}

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

}  // namespace

fs::path from_tool_path(const std::string& unix_path) {
  using Fn = WCHAR*(CDECL*)(LPCSTR);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (!fn) throw std::runtime_error("not running under wine");
  WCHAR* name = fn(unix_path.c_str());
  if (!name) throw std::runtime_error("no Windows name for " + unix_path);
  fs::path out(name);
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

namespace {

// This process's id on the machine wine runs on: /proc/self as wine opens it.
std::string own_unix_pid() {
  std::string stat = read_file(from_tool_path("/proc/self/stat"));
  std::size_t end = stat.find(' ');
  if (end == 0 || end == std::string::npos) throw std::runtime_error("no /proc/self/stat");
  return stat.substr(0, end);
}

}  // namespace

TempDir::TempDir() {
  static std::atomic<unsigned> count{0};
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = base / ("taluvo_update_test_" + std::to_string(GetCurrentProcessId()) + "_" +
                         std::to_string(count++) + "_" + std::to_string(GetTickCount64()));
    if (fs::create_directory(p)) {
      path = p;
      return;
    }
  }
  throw std::runtime_error("no temporary directory");
}

int run_command(const std::vector<std::string>& argv) {
  TempDir scratch;
  fs::path status = scratch.path / "status";
  std::vector<std::string> wrapped = {
      "/bin/sh", "-c",
      "\"$@\" </dev/null >/dev/null 2>&1; echo $? > \"$0.part\" && mv \"$0.part\" \"$0\"",
      tool_path(status)};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  if (!start_unix_program(wrapped) || !wait_for_file(status, 300s)) return -1;
  std::string code = read_file(status);
  return code.empty() ? -1 : std::atoi(code.c_str());
}

std::string tool_path(const fs::path& p) {
  using Fn = char*(CDECL*)(LPCWSTR);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!fn) throw std::runtime_error("not running under wine");
  char* name = fn(fs::absolute(p).c_str());
  if (!name) throw std::runtime_error("no Unix name for " + utf8_of(p));
  std::string out(name);
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

struct HttpsHost::Process {
  fs::path ports_file;
};

void HttpsHost::Stop::operator()(Process* process) const {
  nlohmann::json doc = nlohmann::json::parse(read_file(process->ports_file), nullptr, false);
  int pid = doc.is_object() ? doc.value("pid", 0) : 0;
  delete process;
  if (pid <= 0) return;
  std::string id = std::to_string(pid);
  run_command({"kill", "-TERM", id});
  // Gone once /proc has no entry for it; it also ends by itself when this process is gone.
  fs::path entry = from_tool_path("/proc/" + id);
  wait_until(
      [&] {
        std::error_code ec;
        return !fs::exists(entry, ec);
      },
      30s, 20ms);
}

std::unique_ptr<HttpsHost::Process, HttpsHost::Stop> HttpsHost::start(std::vector<std::string> args,
                                                                      const fs::path& ports_file) {
  std::unique_ptr<Process, Stop> process(new Process{ports_file});
  args.insert(args.begin(), "/usr/bin/python3");
  // No stdin to close under wine: the host ends when this process is gone.
  args.push_back("--watch-pid");
  args.push_back(own_unix_pid());
  if (!start_unix_program(args)) return nullptr;
  return process;
}

std::vector<OpenSocket> open_sockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  std::vector<OpenSocket> out;
  if (!started) return out;
  // Handle values are multiples of four, the lowest free one first, and a test holds a few
  // hundred: a short scan, so that a connection open for a second is not missed.
  for (std::uintptr_t value = 4; value < (1u << 13); value += 4) {
    HANDLE h = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (!GetHandleInformation(h, &flags)) continue;
    WSAPROTOCOL_INFOW info{};
    int len = sizeof info;
    if (getsockopt(static_cast<SOCKET>(value), SOL_SOCKET, SO_PROTOCOL_INFOW,
                   reinterpret_cast<char*>(&info), &len) != 0) {
      continue;
    }
    bool internet = info.iAddressFamily == AF_INET || info.iAddressFamily == AF_INET6;
    out.push_back({value, internet, (flags & HANDLE_FLAG_INHERIT) == 0});
  }
  return out;
}

FileInfo file_info(const fs::path& p) {
  // Attributes only: opening the file must not count as an access, nor keep others out.
  HANDLE h = CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("no file " + utf8_of(p));
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) throw std::runtime_error("no information on " + utf8_of(p));
  auto ns = [](FILETIME t) {
    return static_cast<std::int64_t>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) *
           100;
  };
  return {(std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, ns(info.ftLastWriteTime),
          ns(info.ftLastAccessTime), std::nullopt};
}

bool owner_only(const fs::path& p) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  alignas(TOKEN_USER) char user_buf[256];
  DWORD len = 0;
  bool have_user = GetTokenInformation(token, TokenUser, user_buf, sizeof user_buf, &len);
  CloseHandle(token);
  if (!have_user) return false;
  PSID user = reinterpret_cast<TOKEN_USER*>(user_buf)->User.Sid;
  alignas(SID) char system_buf[SECURITY_MAX_SID_SIZE];
  DWORD system_size = sizeof system_buf;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system_buf, &system_size)) return false;

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  // Wine keeps an access list as Unix permission bits: it reads back unprotected, with the
  // system account beside the owner. Anyone else would still show.
  bool strict = !under_wine();
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  // Protected: nothing is inherited from the folder above, which may let others in.
  bool ok = dacl && GetSecurityDescriptorControl(sd, &control, &revision) &&
            (!strict || (control & SE_DACL_PROTECTED));
  bool mine = false;
  for (DWORD i = 0; ok && dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ok = GetAce(dacl, i, &ace) && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE;
    if (!ok) break;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = &allowed->SidStart;
    if (EqualSid(sid, user)) {
      mine = (allowed->Mask & GENERIC_ALL) || (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
    } else {
      ok = !strict && EqualSid(sid, system_buf);
    }
  }
  LocalFree(sd);
  return ok && mine;
}

const bool kSwapInOneStep = false;

bool system_store_is_checked() {
  return !under_wine();
}

TempDirSetting::TempDirSetting(const fs::path& dir) : name_("TMP") {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(L"TMP", buf, 32768);
  if (n > 0 && n < 32768) saved_ = utf8_of(fs::path(std::wstring(buf, n)));
  SetEnvironmentVariableW(L"TMP", dir.c_str());
}

TempDirSetting::~TempDirSetting() {
  SetEnvironmentVariableW(L"TMP", saved_ ? wide(*saved_).c_str() : nullptr);
}

}  // namespace taluvo::testing
