// The POSIX calls behind fd_io.h and fd_sys.h.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fd_io.h"
#include "common/fd_sys.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;

bool exists_no_follow(const fs::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

void Fd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool Fd::close() noexcept {
  return fd_ >= 0 && ::close(release()) == 0;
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

namespace sys {

std::optional<fs::path> path_of_utf8(const std::string& text) {
  return fs::path(text);
}

long read_some(int fd, char* data, std::size_t n) {
  return read(fd, data, n);
}

long write_some(int fd, const char* data, std::size_t n) {
  return write(fd, data, n);
}

bool flush_to_disk(int fd) {
  return fsync(fd) == 0;
}

Fd open_regular_no_follow(const fs::path& path, std::uint64_t& size) {
  // O_NONBLOCK: opening a pipe placed under the name must not wait for a writer.
  Fd f(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!f.valid() || fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fd();
  size = static_cast<std::uint64_t>(st.st_size);
  return f;
}

Fd open_regular_with_times(const fs::path& path, FileTimes& times) {
  Fd f = open_for_reading(path);
  struct stat st;
  if (!f.valid() || fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fd();
  times.accessed[0] = st.st_atim.tv_sec;
  times.accessed[1] = st.st_atim.tv_nsec;
  times.modified[0] = st.st_mtim.tv_sec;
  times.modified[1] = st.st_mtim.tv_nsec;
  return f;
}

bool set_times(int fd, const FileTimes& times) {
  // Nanoseconds are below a billion: they fit the field wherever it is narrower.
  using Nanos = decltype(timespec::tv_nsec);
  struct timespec both[2] = {
      {static_cast<time_t>(times.accessed[0]), static_cast<Nanos>(times.accessed[1])},
      {static_cast<time_t>(times.modified[0]), static_cast<Nanos>(times.modified[1])}};
  return futimens(fd, both) == 0;
}

// mkostemp creates with O_EXCL and mode 0600, so the name can be neither a link nor a file
// someone else prepared.
Fd create_unique_file(const std::string& name_template, fs::path& name, Access) {
  std::string made = name_template;
  Fd f(mkostemp(made.data(), O_CLOEXEC));
  if (f.valid()) name = made;
  return f;
}

bool rename_over(const fs::path& from, const fs::path& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool remove_name(const fs::path& path) {
  return unlink(path.c_str()) == 0;
}

// A new name reaches the disk only with its directory.
void sync_directory_of(const fs::path& path) {
  fs::path dir = path.parent_path();
  Fd fd(open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) fsync(fd.get());
}

bool drop_old_backup(const fs::path& backup) {
  std::error_code ec;
  if (exists_no_follow(backup)) fs::remove(backup, ec);  // an error is ignored: see below
  return true;
}

// A second name instead of a move: `to` never goes missing, the rename swaps in one step. When
// no second name can be made, the swap goes on without a backup.
Backup keep_as_backup(const fs::path& to, const fs::path& backup) {
  return exists_no_follow(to) && link(to.c_str(), backup.c_str()) == 0 ? Backup::Kept
                                                                       : Backup::None;
}

// `to` was never gone: only the second name goes.
void give_back(const fs::path& backup, const fs::path&) {
  unlink(backup.c_str());
}

}  // namespace sys
}  // namespace taluvo
