#include "common/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace taluvo {
namespace {

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string parent_dir(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a pipe placed under the name must not wait for a writer.
  Fd f(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (f.fd < 0) return std::nullopt;
  struct stat sb {};
  if (fstat(f.fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(sb.st_size) > max_bytes) return std::nullopt;
  // The file may grow while it is read: one byte more than allowed tells.
  std::string content(max_bytes + 1, '\0');
  std::size_t have = 0;
  while (have < content.size()) {
    ssize_t n = read(f.fd, content.data() + have, content.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > max_bytes) return std::nullopt;
  content.resize(have);
  return content;
}

bool replace_file(const std::string& path, std::string_view content) {
  // mkostemp creates with O_EXCL and mode 0600, so the name can be neither a link nor a file
  // someone else prepared.
  std::string temp = path + ".new-XXXXXX";
  Fd f(mkostemp(temp.data(), O_CLOEXEC));
  if (f.fd < 0) return false;
  bool ok = write_all(f.fd, content.data(), content.size()) && fsync(f.fd) == 0;
  ok = close(f.fd) == 0 && ok;
  f.fd = -1;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  // The new name itself reaches the disk only with its directory.
  Fd dir(open(parent_dir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) fsync(dir.fd);
  return true;
}

}  // namespace taluvo
