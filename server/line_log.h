#pragma once
// The optional traffic log: one entry per line, "<conn> < <line>" for what a client sent,
// "<conn> > <line>" for what it was sent, "<conn> ! <note>" for everything else. Entries go to
// the disk on a thread of their own, so a slow disk never holds up the game; flush() waits for
// them, so a test can read the file while the server runs.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/fd.h"

namespace taluvo::server {

// Appends `text` as it is when it is valid UTF-8 without control characters; otherwise every
// control character and byte outside ASCII as \xNN, so a peer's bytes never reach the log raw.
void append_printable(std::string& out, std::string_view text);

class LineLog {
 public:
  LineLog() = default;  // logs nothing
  // Tokens travel in clear in the logged lines: the file is owner-only.
  explicit LineLog(const std::string& path);
  ~LineLog();  // writes what is queued
  LineLog(const LineLog&) = delete;
  LineLog& operator=(const LineLog&) = delete;

  bool enabled() const { return enabled_; }
  void received(std::uint64_t conn, std::string_view line) { write(conn, '<', line); }
  void sent(std::uint64_t conn, std::string_view line) { write(conn, '>', line); }
  void note(std::uint64_t conn, std::string_view text) { write(conn, '!', text); }
  // Returns once every entry made before the call is written (or lost to a failing disk).
  void flush();
  // Opens the file anew at its path, as it must be, keeping what is in it: after the old one
  // was moved away (log rotation). A failure is noted in the old file, which stays in use.
  void reopen();

  // Entries waiting for the disk beyond this are dropped and counted, so a flood of traffic
  // cannot grow the server's memory through its log.
  static constexpr std::size_t kMaxQueuedBytes = 8u << 20;

 private:
  void write(std::uint64_t conn, char dir, std::string_view text);
  void write_loop();

  std::string path_;
  Fd fd_;        // the writer's own
  Fd reopened_;  // a new file the writer takes up, under the mutex
  bool enabled_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string queued_;
  std::uint64_t dropped_ = 0;
  std::uint64_t made_ = 0;  // batches handed to the writer or waiting: flush() waits on these
  std::uint64_t written_ = 0;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace taluvo::server
