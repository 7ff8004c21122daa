#include "server/line_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace taluvo::server {

LineLog::LineLog(const std::string& path) {
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  // An existing file keeps its mode through O_CREAT; narrow it explicitly.
  fchmod(fd_, 0600);
}

LineLog::~LineLog() {
  if (fd_ >= 0) close(fd_);
}

void LineLog::write(std::uint64_t conn, char dir, std::string_view text) {
  if (fd_ < 0) return;
  std::string entry = std::to_string(conn);
  entry += ' ';
  entry += dir;
  entry += ' ';
  entry += text;
  entry += '\n';
  std::lock_guard<std::mutex> lock(mutex_);
  std::string_view rest = entry;
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses log entries, never the game
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace taluvo::server
