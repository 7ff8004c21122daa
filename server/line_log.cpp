#include "server/line_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace taluvo::server {
namespace {

void write_all(int fd, std::string_view rest) {
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses log entries, never the game
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

LineLog::LineLog(const std::string& path) {
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  // An existing file keeps its mode through O_CREAT; narrow it explicitly.
  fchmod(fd_, 0600);
  try {
    writer_ = std::thread([this] { write_loop(); });
  } catch (const std::system_error&) {
    close(fd_);
    throw;
  }
}

LineLog::~LineLog() {
  if (fd_ < 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  writer_.join();
  close(fd_);
}

void LineLog::write(std::uint64_t conn, char dir, std::string_view text) {
  if (fd_ < 0) return;
  std::string entry = std::to_string(conn);
  entry += ' ';
  entry += dir;
  entry += ' ';
  entry += text;
  entry += '\n';
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queued_.size() + entry.size() > kMaxQueuedBytes) {
      ++dropped_;
      return;
    }
    if (queued_.empty()) ++made_;
    if (dropped_ > 0) {
      queued_ += "0 ! log: " + std::to_string(dropped_) + " entries dropped, the disk is slow\n";
      dropped_ = 0;
    }
    queued_ += entry;
  }
  cv_.notify_all();
}

void LineLog::flush() {
  if (fd_ < 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  std::uint64_t target = made_;
  cv_.wait(lock, [&] { return written_ >= target; });
}

void LineLog::write_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
    if (queued_.empty()) return;  // stopping, and everything is written
    std::string batch;
    batch.swap(queued_);
    std::uint64_t batch_id = made_;
    lock.unlock();
    write_all(fd_, batch);
    lock.lock();
    written_ = batch_id;
    cv_.notify_all();
  }
}

}  // namespace taluvo::server
