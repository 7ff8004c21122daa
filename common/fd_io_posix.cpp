#include "common/fd_io.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace taluvo {
namespace {

namespace fs = std::filesystem;

ssize_t read_retrying(int fd, char* buf, std::size_t n) {
  ssize_t got;
  do {
    got = read(fd, buf, n);
  } while (got < 0 && errno == EINTR);
  return got;
}

fs::path directory_of(const fs::path& path) {
  fs::path dir = path.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// A new name reaches the disk only with its directory.
void sync_directory(const fs::path& dir) {
  Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) fsync(fd.get());
}

bool exists_no_follow(const fs::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// mkostemp creates with O_EXCL and mode 0600, so the name can be neither a link nor a file
// someone else prepared.
Fd create_unique_file(std::string& name_template) {
  return Fd(mkostemp(name_template.data(), O_CLOEXEC));
}

}  // namespace

void Fd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool Fd::close() noexcept {
  return fd_ >= 0 && ::close(release()) == 0;
}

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

bool read_each_chunk(int fd, const std::function<bool(const char*, std::size_t)>& each) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = read_retrying(fd, buf.data(), buf.size());
    if (n < 0) return false;
    if (n == 0) return true;
    if (!each(buf.data(), static_cast<std::size_t>(n))) return false;
  }
}

Fd open_for_reading(const fs::path& path) {
  return Fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

Fd create_new_file(const fs::path& path) {
  return Fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
}

std::optional<fs::path> make_unique_dir(std::string name_template) {
  if (!mkdtemp(name_template.data())) return std::nullopt;
  return fs::path(name_template);
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a pipe placed under the name must not wait for a writer.
  Fd f(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!f.valid()) return std::nullopt;
  struct stat sb {};
  if (fstat(f.get(), &sb) != 0 || !S_ISREG(sb.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(sb.st_size) > max_bytes) return std::nullopt;
  // The file may grow while it is read: one byte more than allowed tells.
  std::string content(max_bytes + 1, '\0');
  std::size_t have = 0;
  while (have < content.size()) {
    ssize_t n = read_retrying(f.get(), content.data() + have, content.size() - have);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > max_bytes) return std::nullopt;
  content.resize(have);
  return content;
}

bool replace_file(const std::string& path, std::string_view content) {
  std::string temp = path + ".new-XXXXXX";
  Fd f = create_unique_file(temp);
  if (!f.valid()) return false;
  bool ok = write_all(f.get(), content.data(), content.size()) && fsync(f.get()) == 0;
  ok = f.close() && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  sync_directory(directory_of(path));
  return true;
}

bool remove_file(const std::string& path) {
  return unlink(path.c_str()) == 0;
}

std::optional<unsigned> permission_bits(const fs::path& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<unsigned>(st.st_mode & 07777);
}

bool set_permission_bits(int fd, unsigned mode) {
  return fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

std::optional<fs::path> write_copy(const fs::path& from, unsigned mode, std::string name_template) {
  Fd in = open_for_reading(from);
  struct stat src;
  if (!in.valid() || fstat(in.get(), &src) != 0 || !S_ISREG(src.st_mode)) return std::nullopt;
  Fd out = create_unique_file(name_template);
  if (!out.valid()) return std::nullopt;
  // Content, then permission bits and times, then flushed: the copy is complete on disk before
  // anything else is done with it.
  struct timespec times[2] = {src.st_atim, src.st_mtim};
  bool copied =
      read_each_chunk(in.get(), [&](const char* data,
                                    std::size_t n) { return write_all(out.get(), data, n); }) &&
      set_permission_bits(out.get(), mode) && futimens(out.get(), times) == 0 &&
      fsync(out.get()) == 0;
  if (!out.close()) copied = false;
  if (!copied) {
    unlink(name_template.c_str());
    return std::nullopt;
  }
  return fs::path(name_template);
}

bool rename_keeping_backup(const fs::path& from, const fs::path& to, const fs::path& backup) {
  std::error_code ec;
  if (exists_no_follow(backup)) fs::remove(backup, ec);  // an old backup; an error is ignored
  // A second name instead of a move: `to` never goes missing, the rename swaps in one step.
  bool kept = exists_no_follow(to) && link(to.c_str(), backup.c_str()) == 0;
  if (rename(from.c_str(), to.c_str()) != 0) {
    unlink(from.c_str());
    if (kept) unlink(backup.c_str());
    return false;
  }
  sync_directory(directory_of(to));
  // May fail while the old file is still running; ignored.
  if (exists_no_follow(backup)) fs::remove(backup, ec);
  return true;
}

}  // namespace taluvo
