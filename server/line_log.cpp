/*
 * Queues traffic-log entries in memory and writes them to disk from one background thread. write
 * formats and escapes an entry, then appends it to queued_ under the mutex. write_loop swaps out
 * the whole queue, writes it with the lock released, and records the batch count it took, which
 * flush waits on. reopen passes a new descriptor through reopened_, and the destructor stops the
 * writer only after the queue has drained.
 */
#include "server/line_log.h"

#include <stdexcept>

#include "common/fd_io.h"
#include "common/text.h"
#include "server/line_log_sys.h"

namespace taluvo::server {

void append_printable(std::string& out, std::string_view text) {
  bool valid = is_valid_utf8(text);
  // If the text is not valid UTF-8, every byte from 0x80 up is escaped too. Tab and other controls
  // are always escaped; a tab becomes "\x09".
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

// open_log empties the file and throws on failure, in which case no thread starts.
LineLog::LineLog(const std::string& path)
    : path_(path), fd_(sys::open_log(path, true)), enabled_(true) {
  // Should the thread fail to start, the descriptor closes with the half-made object.
  writer_ = std::thread([this] { write_loop(); });
}

void LineLog::reopen() {
  if (!enabled_) return;
  std::string trouble;
  try {
    Fd fresh = sys::open_log(path_, false);
    std::lock_guard<std::mutex> lock(mutex_);
    reopened_ = std::move(fresh);  // the writer takes it up before its next write
  } catch (const std::exception& e) {
    trouble = e.what();
  }
  // The note is queued after the new descriptor is handed over, so a successful reopen records its
  // note in the new file.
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
    // An entry that would push the queue past its cap is dropped whole, and the drop is counted.
    if (queued_.size() + entry.size() > kMaxQueuedBytes) {
      ++dropped_;
      return;
    }
    // made_ grows only when a new batch begins, because a non-empty queue joins the batch already
    // counted.
    if (queued_.empty()) ++made_;
    if (dropped_ > 0) {
      // The drop notice goes ahead of the entry that follows the drops and is not held to the cap.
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
  // Waits until the writer reports a batch at least as recent as the one counted at the call.
  cv_.wait(lock, [&] { return written_ >= target; });
}

void LineLog::write_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
    // While stopping, the loop keeps writing and returns only once the queue is empty.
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
