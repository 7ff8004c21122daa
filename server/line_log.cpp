#include "server/line_log.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/fd_io.h"

namespace taluvo::server {

LineLog::LineLog(const std::string& path) {
  fd_.reset(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
  if (!fd_.valid()) throw std::runtime_error(path + ": " + std::strerror(errno));
  // An existing file keeps its mode through O_CREAT; narrow it explicitly.
  set_permission_bits(fd_.get(), 0600);
  // Should the thread fail to start, the descriptor closes with the half-made object.
  writer_ = std::thread([this] { write_loop(); });
}

LineLog::~LineLog() {
  if (!fd_.valid()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  writer_.join();
}

void LineLog::write(std::uint64_t conn, char dir, std::string_view text) {
  if (!fd_.valid()) return;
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
  if (!fd_.valid()) return;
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
    // A full disk loses log entries, never the game.
    write_all(fd_.get(), batch.data(), batch.size());
    lock.lock();
    written_ = batch_id;
    cv_.notify_all();
  }
}

}  // namespace taluvo::server
