#pragma once
// The one owner of a file descriptor: closes it once, when it goes out of scope or is reset.
#include <utility>

namespace taluvo {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }

  // Gives the descriptor up without closing it.
  int release() noexcept { return std::exchange(fd_, -1); }

  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1) noexcept;

  // Closes now and tells whether that worked: a written file's last error may show only here.
  // False also when nothing was held.
  bool close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace taluvo
