#pragma once
// The server executable as a child process, and connections to it from other loopback
// addresses: shared by the server's limit tests and the load benchmark. One file per platform
// (server_child_posix.cpp, server_child_win.cpp).
#include <memory>
#include <string>
#include <vector>

#include "support/test_socket.h"

namespace taluvo::testing {

// `exe` with `args` under a limit of `nofile` descriptors (where the system has such a limit);
// the port is read from the line it prints when it listens (0 when none came within 20 s).
// Killed when this goes.
struct ServerChild {
  int port = 0;
  int web_port = 0;  // when started with --web-port

  ServerChild(const std::string& exe, std::vector<std::string> args, long nofile);
  ~ServerChild();
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;

  bool alive() const;
  // A field of /proc/<pid>/status in kB (or a count, as for Threads); -1 when absent.
  long status_kib(const char* field) const;
  // User and system CPU time spent so far.
  double cpu_seconds() const;

 private:
  // Reads the port numbers from what the server printed first.
  void read_ports(const std::string& banner, bool web);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace taluvo::testing
