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

namespace {

// The log's file: ours, owner-only, a regular file with one name, never through a link. A new
// run empties it; a reopen (after the file was rotated away) keeps what it holds.
Fd open_log(const std::string& path, bool empty) {
  auto fail = [&](const std::string& why) { throw std::runtime_error(path + ": " + why); };
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  Fd fd(open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
  if (!fd.valid() && errno == EEXIST) fd.reset(open(path.c_str(), kFlags));
  if (!fd.valid()) {
    fail(errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) fail("not a regular file");
  // A second name would let whoever planted it read the tokens, or have us empty a file of ours.
  if (st.st_nlink > 1) fail("has other hard links");
  if (st.st_uid != geteuid()) fail("owned by another user");
  if ((st.st_mode & 07777) != 0600 && !set_permission_bits(fd.get(), 0600)) {
    fail(std::string("cannot make it owner-only: ") + std::strerror(errno));
  }
  if (empty && ftruncate(fd.get(), 0) != 0) fail(std::strerror(errno));
  // O_NONBLOCK only kept a planted FIFO from stalling the open; a file never blocks.
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

LineLog::LineLog(const std::string& path) : path_(path), fd_(open_log(path, true)), enabled_(true) {
  // Should the thread fail to start, the descriptor closes with the half-made object.
  writer_ = std::thread([this] { write_loop(); });
}

void LineLog::reopen() {
  if (!enabled_) return;
  std::string trouble;
  try {
    Fd fresh = open_log(path_, false);
    std::lock_guard<std::mutex> lock(mutex_);
    reopened_ = std::move(fresh);  // the writer takes it up before its next write
  } catch (const std::exception& e) {
    trouble = e.what();
  }
  note(0, trouble.empty() ? "log reopened" : "log not reopened: " + trouble);
}

LineLog::~LineLog() {
  if (!enabled_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  writer_.join();
}

void LineLog::write(std::uint64_t conn, char dir, std::string_view text) {
  if (!enabled_) return;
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
  if (!enabled_) return;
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
    if (reopened_.valid()) fd_ = std::move(reopened_);  // the old file closes here
    lock.unlock();
    // A full disk loses log entries, never the game.
    write_all(fd_.get(), batch.data(), batch.size());
    lock.lock();
    written_ = batch_id;
    cv_.notify_all();
  }
}

}  // namespace taluvo::server
