#pragma once
// Small socket helpers: every descriptor close-on-exec, every call retried on EINTR, no SIGPIPE.
#include <sys/types.h>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace taluvo {

// Connects to host:port, trying every address the resolver returns in turn (IDN names in
// their IDNA form). Returns the descriptor, or -1 with `error` set.
int connect_tcp(const std::string& host, int port, std::string* error = nullptr);

// Writes all of data; false when the peer is gone or the write fails.
bool send_all(int fd, std::string_view data);

// Writes as much of data as it can before `deadline` and never blocks past it. Returns the
// number of bytes written: all of them, or fewer when the deadline passed or the write failed.
std::size_t send_until(int fd, std::string_view data,
                       std::chrono::steady_clock::time_point deadline);

// One read, retried on EINTR: > 0 bytes, 0 end of stream, < 0 failure.
ssize_t read_some(int fd, char* buf, std::size_t n);

}  // namespace taluvo
