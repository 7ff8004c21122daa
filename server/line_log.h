#pragma once
// The optional traffic log: one entry per line, "<conn> < <line>" for what a client sent,
// "<conn> > <line>" for what it was sent, "<conn> ! <note>" for everything else. Each entry is
// written at once, so a test can read it while the server runs.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace taluvo::server {

class LineLog {
 public:
  LineLog() = default;  // logs nothing
  // Tokens travel in clear in the logged lines: the file is owner-only.
  explicit LineLog(const std::string& path);
  ~LineLog();
  LineLog(const LineLog&) = delete;
  LineLog& operator=(const LineLog&) = delete;

  bool enabled() const { return fd_ >= 0; }
  void received(std::uint64_t conn, std::string_view line) { write(conn, '<', line); }
  void sent(std::uint64_t conn, std::string_view line) { write(conn, '>', line); }
  void note(std::uint64_t conn, std::string_view text) { write(conn, '!', text); }

 private:
  void write(std::uint64_t conn, char dir, std::string_view text);

  int fd_ = -1;
  std::mutex mutex_;
};

}  // namespace taluvo::server
