// The local game's client on Windows: started suspended into a job object, so every process it
// starts (a restart, the hand-over to an update) is in the job too, and the job's completion
// port tells when its last process has ended. The job does not kill anything when closed.
#include <windows.h>

#include <vector>

#include "common/wide_win.h"
#include "server/local_game_sys.h"

namespace taluvo::server::sys {
namespace {

HANDLE job = nullptr;
HANDLE port = nullptr;
HANDLE client_process = nullptr;
bool all_ended = false;

// The standard handles to pass on: those that are open, each once, made inheritable.
std::vector<HANDLE> standard_handles(STARTUPINFOEXW& startup) {
  std::vector<HANDLE> handles;
  HANDLE* slots[] = {&startup.StartupInfo.hStdInput, &startup.StartupInfo.hStdOutput,
                     &startup.StartupInfo.hStdError};
  DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    HANDLE h = GetStdHandle(ids[i]);
    *slots[i] = h;
    if (!h || h == INVALID_HANDLE_VALUE) continue;
    if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) continue;
    bool seen = false;
    for (HANDLE other : handles) seen = seen || other == h;
    if (!seen) handles.push_back(h);
  }
  return handles;
}

}  // namespace

bool start_client(const std::string& client, std::string& error) {
  std::optional<std::wstring> exe = win32::wide_from_utf8(client);
  if (!exe) {
    error = "the path is not valid UTF-8";
    return false;
  }
  job = CreateJobObjectW(nullptr, nullptr);
  port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT link{};
  link.CompletionKey = job;
  link.CompletionPort = port;
  if (!job || !port ||
      !SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &link,
                               sizeof link)) {
    error = "cannot make a job for the client: " + win32::system_message(GetLastError());
    return false;
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  std::vector<HANDLE> handles = standard_handles(startup);
  // Only these are passed on, whatever else this process holds that could be inherited.
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> list(size);
  startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
  bool listed = InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size);
  if (listed && !handles.empty()) {
    listed = UpdateProcThreadAttribute(startup.lpAttributeList, 0,
                                       PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                       handles.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  if (!listed) {
    error = "cannot list the handles to pass on: " + win32::system_message(GetLastError());
    return false;
  }
  std::wstring line = L"\"" + *exe + L"\"";
  PROCESS_INFORMATION info{};
  // Its own process group: a Ctrl+C or Ctrl+Break meant for the server leaves it running.
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
  BOOL started = CreateProcessW(exe->c_str(), line.data(), nullptr, nullptr, !handles.empty(),
                                flags, nullptr, nullptr, &startup.StartupInfo, &info);
  DWORD start_error = GetLastError();
  DeleteProcThreadAttributeList(startup.lpAttributeList);
  if (!started) {
    error = win32::system_message(start_error);
    return false;
  }
  // In the job before it runs: nothing it starts can slip out.
  if (!AssignProcessToJobObject(job, info.hProcess)) {
    error = "cannot put the client in its job: " + win32::system_message(GetLastError());
    TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return false;
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  client_process = info.hProcess;
  return true;
}

bool client_ended(int& status) {
  DWORD message = 0;
  ULONG_PTR key = 0;
  LPOVERLAPPED detail = nullptr;
  while (!all_ended && GetQueuedCompletionStatus(port, &message, &key, &detail, 0)) {
    if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) all_ended = true;
  }
  if (!all_ended) return false;
  DWORD code = 1;
  GetExitCodeProcess(client_process, &code);
  status = static_cast<int>(code);
  return true;
}

}  // namespace taluvo::server::sys
