#include "server/line_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/fd_io.h"
#include "common/text.h"

namespace taluvo::server {

void append_printable(std::string& out, std::string_view text) {
  bool valid = is_valid_utf8(text);
  auto raw = [&](unsigned char c) { return c >= 0x20 && c != 0x7f && (valid || c < 0x80); };
  static constexpr char kHex[] = "0123456789abcdef";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (raw(c)) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

LineLog::LineLog(const std::string& path) {
  // Tokens travel in the logged lines: the file must be ours and owner-only, and a link
  // planted in its place must not send them elsewhere.
  auto fail = [&](const std::string& why) { throw std::runtime_error(path + ": " + why); };
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  fd_.reset(open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
  if (!fd_.valid() && errno == EEXIST) fd_.reset(open(path.c_str(), kFlags));
  if (!fd_.valid()) {
    fail(errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
  }
  struct stat st {};
  if (fstat(fd_.get(), &st) != 0) fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) fail("not a regular file");
  // A second name would let whoever planted it read the tokens, or have us empty a file of ours.
  if (st.st_nlink > 1) fail("has other hard links");
  if (st.st_uid != geteuid()) fail("owned by another user");
  if ((st.st_mode & 07777) != 0600 && !set_permission_bits(fd_.get(), 0600)) {
    fail(std::string("cannot make it owner-only: ") + std::strerror(errno));
  }
  if (ftruncate(fd_.get(), 0) != 0) fail(std::strerror(errno));
  // O_NONBLOCK only kept a planted FIFO from stalling the open; a file never blocks.
  fcntl(fd_.get(), F_SETFL, fcntl(fd_.get(), F_GETFL) & ~O_NONBLOCK);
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
  append_printable(entry, text);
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
