// The local game's client on POSIX: a child in the server's process group (a Ctrl+C in the
// terminal that started the game ends both; a signal sent to the server alone leaves the client
// running), and the server the subreaper of whatever it starts, so a hand-over's new process is
// still ours to wait for once the client has ended.
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "server/local_game_sys.h"

extern char** environ;

namespace taluvo::server::sys {
namespace {

pid_t client_pid = -1;
int client_status = 0;

}  // namespace

bool start_client(const std::string& client, std::string& error) {
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    error = std::string("cannot wait for what the client starts: ") + std::strerror(errno);
    return false;
  }
  std::string path = client;
  char* argv[] = {path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  // Descriptors this process was given without close-on-exec stay here: the standard three only.
  if (posix_spawn_file_actions_init(&actions) != 0) {
    error = std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  int rc = posix_spawn(&client_pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    client_pid = -1;
    error = std::strerror(rc);
    return false;
  }
  return true;
}

bool client_ended(int& status) {
  for (;;) {
    int st = 0;
    pid_t pid = waitpid(-1, &st, WNOHANG);
    if (pid == 0) return false;
    if (pid < 0) {
      if (errno == EINTR) continue;
      status = client_status;  // ECHILD: nobody is left
      return true;
    }
    if (pid == client_pid) {
      client_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
  }
}

}  // namespace taluvo::server::sys
