#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/child_process.h"

extern char** environ;

namespace taluvo::testing {

struct ChildProcess::Impl {
  pid_t pid = -1;
  std::optional<int> status;
};

ChildProcess::ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
                           const std::filesystem::path& dir, const std::filesystem::path& out,
                           const std::filesystem::path& err)
    : impl_(std::make_unique<Impl>()) {
  std::vector<std::string> all{exe.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (!err.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  if (posix_spawn(&impl_->pid, all[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    impl_->pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  if (running()) kill();
  wait(std::chrono::seconds(10));
}

bool ChildProcess::started() const {
  return impl_->pid > 0;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (impl_->pid > 0 && !impl_->status) {
    int st = 0;
    if (waitpid(impl_->pid, &st, WNOHANG) == impl_->pid) {
      impl_->status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return impl_->status;
}

bool ChildProcess::running() {
  return started() && !wait(std::chrono::milliseconds(0));
}

void ChildProcess::kill() {
  if (running()) ::kill(impl_->pid, SIGKILL);
}

long ChildProcess::id() const {
  return impl_->pid;
}

std::string open_inheritable() {
  static const int fd = dup(2);  // no close-on-exec
  return std::to_string(fd);
}

bool holds(const std::string& number) {
  return fcntl(std::stoi(number), F_GETFD) != -1;
}

}  // namespace taluvo::testing
