// The fixture's system side on Linux: programs started with posix_spawn, the host kept alive
// by a pipe to its stdin, sockets found in /proc/self/fd.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "tests/update/update_fixture.h"

// posix_spawnp takes the environment explicitly; passing environ hands children this process's
// variables, including a TMPDIR set by TempDirSetting.
extern char** environ;

namespace taluvo::testing {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "taluvo_update_test_XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place and creates the directory with mode 0700, so the
  // buffer must be writable and `path` takes the filled-in name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

namespace {

// The pointers point into `args`, which must stay alive and unchanged until the spawn; the
// trailing null ends argv as exec requires.
std::vector<char*> c_args(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (std::string& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

int wait_status(pid_t pid) {
  int status = 0;
  // Retries when a signal interrupts waitpid; any other failure gives -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal reports -1, not the signal number.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int run_command(const std::vector<std::string>& argv) {
  // Copied because the spawn needs mutable char* arguments.
  std::vector<std::string> args = argv;
  std::vector<char*> cargs = c_args(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // All three standard streams go to /dev/null, so a tool that reads input gets end-of-file at
  // once and no output reaches the test log.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // posix_spawnp searches PATH for cargs[0]; a nonzero rc, as for a missing program, means there
  // is no child, so nothing is waited for.
  int rc = posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? wait_status(pid) : -1;
}

std::string tool_path(const fs::path& p) {
  // Linux tools see the same paths as this program, so both conversions are the identity.
  return p.string();
}

fs::path from_tool_path(const std::string& p) {
  return p;
}

struct HttpsHost::Process {
  pid_t pid = -1;
  int stdin_fd = -1;
};

// Closing its stdin ends the host; the signal ends it also when it does not read.
void HttpsHost::Stop::operator()(Process* process) const {
  // Closing first lets a host that reads stdin end by itself; SIGTERM follows in any case, and the
  // wait reaps the child so no zombie remains.
  if (process->stdin_fd >= 0) close(process->stdin_fd);
  if (process->pid > 0) {
    kill(process->pid, SIGTERM);
    wait_status(process->pid);
  }
  delete process;
}

std::unique_ptr<HttpsHost::Process, HttpsHost::Stop> HttpsHost::start(std::vector<std::string> args,
                                                                      const fs::path&) {
  args.insert(args.begin(), "python3");
  std::unique_ptr<Process, Stop> process(new Process);
  int in[2];
  // If pipe2 fails, returning null makes the deleter run with pid -1 and fd -1, which touches
  // nothing.
  if (pipe2(in, O_CLOEXEC) != 0) return nullptr;
  std::vector<char*> cargs = c_args(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copy, so the host gets the read end as stdin while other
  // children inherit neither end.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  int rc = posix_spawnp(&process->pid, "python3", &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent keeps only the write end; once Stop closes it, the host reads end-of-file.
  close(in[0]);
  process->stdin_fd = in[1];
  // Resetting pid keeps Stop from signalling or waiting; it still closes the write end when the
  // pointer is dropped.
  if (rc != 0) {
    process->pid = -1;
    return nullptr;
  }
  return process;
}

std::vector<OpenSocket> open_sockets() {
  std::vector<OpenSocket> out;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return out;
  // "." and ".." give fd 0 from atoi, but readlinkat fails on them, so they are skipped.
  while (dirent* e = readdir(d)) {
    int fd = atoi(e->d_name);
    char link[64];
    // One byte short of the buffer; the string_view uses n, so no terminator is needed.
    ssize_t n = readlinkat(dirfd(d), e->d_name, link, sizeof link - 1);
    if (n <= 0 || fd == dirfd(d) || std::string_view(link, n).rfind("socket:", 0) != 0) continue;
    int flags = fcntl(fd, F_GETFD);
    int domain = 0;
    socklen_t len = sizeof domain;
    // SO_DOMAIN gives the address family, so AF_UNIX sockets are listed with internet false.
    if (flags < 0 || getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) continue;
    out.push_back({static_cast<std::uintptr_t>(fd), domain == AF_INET || domain == AF_INET6,
                   (flags & FD_CLOEXEC) != 0});
  }
  closedir(d);
  return out;
}

FileInfo file_info(const fs::path& p) {
  struct stat st;
  if (stat(p.c_str(), &st) != 0) throw std::runtime_error("no file " + p.string());
  constexpr std::int64_t kNs = 1000000000;
  // The inode serves as id, so a rename keeps it; each time is one nanosecond count, e.g. 2 s and
  // 5 ns give 2000000005. The 07777 mask keeps the setuid, setgid and sticky bits too.
  return {static_cast<std::uint64_t>(st.st_ino), st.st_mtim.tv_sec * kNs + st.st_mtim.tv_nsec,
          st.st_atim.tv_sec * kNs + st.st_atim.tv_nsec, st.st_mode & 07777};
}

bool owner_only(const fs::path& p) {
  struct stat st;
  // stat follows symlinks, so a link is judged by its target; a missing path is not owner-only.
  if (stat(p.c_str(), &st) != 0) return false;
  unsigned bits = st.st_mode & 0777;
  // Directories need exactly 0700; files need owner read and write and no group or other bits, so
  // 0600 and 0700 pass while 0400 and 0640 fail.
  return S_ISDIR(st.st_mode) ? bits == 0700 : (bits & 077) == 0 && (bits & 0600) == 0600;
}

const bool kSwapInOneStep = true;

bool system_store_is_checked() {
  return true;
}

TempDirSetting::TempDirSetting(const fs::path& dir) : name_("TMPDIR") {
  // The old value is copied so the destructor can restore it; an empty saved_ means TMPDIR was
  // unset.
  if (const char* v = std::getenv(name_.c_str())) saved_ = v;
  setenv(name_.c_str(), dir.c_str(), 1);
}

TempDirSetting::~TempDirSetting() {
  if (saved_) {
    setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    // Unsetting rather than setting an empty value restores the original absence.
    unsetenv(name_.c_str());
  }
}

}  // namespace taluvo::testing
