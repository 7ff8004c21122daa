// The traffic log's file on POSIX: opened without following a link, and checked on the
// descriptor itself, so nothing can be swapped in between.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/fd_io.h"
#include "server/line_log_sys.h"

namespace taluvo::server::sys {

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

}  // namespace taluvo::server::sys
