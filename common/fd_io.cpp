// The loops and the order of steps of fd_io.h, the same on every platform; the calls they make
// are in fd_sys.h.
#include "common/fd_io.h"

#include <cerrno>
#include <vector>

#include "common/fd_sys.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;

long read_retrying(int fd, char* data, std::size_t n) {
  long got;
  do {
    got = sys::read_some(fd, data, n);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    long w = sys::write_some(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_each_chunk(int fd, const std::function<bool(const char*, std::size_t)>& each) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    long n = read_retrying(fd, buf.data(), buf.size());
    if (n < 0) return false;
    if (n == 0) return true;
    if (!each(buf.data(), static_cast<std::size_t>(n))) return false;
  }
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes) {
  std::optional<fs::path> name = sys::path_of_utf8(path);
  if (!name) return std::nullopt;
  std::uint64_t size = 0;
  Fd f = sys::open_regular_no_follow(*name, size);
  if (!f.valid() || size > max_bytes) return std::nullopt;
  // The file may grow while it is read: one byte more than allowed tells.
  std::string content(max_bytes + 1, '\0');
  std::size_t have = 0;
  while (have < content.size()) {
    long n = read_retrying(f.get(), content.data() + have, content.size() - have);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > max_bytes) return std::nullopt;
  content.resize(have);
  return content;
}

// The page keeps a file in the browser's storage when it is renamed into place (web/page.js):
// every file the client keeps must be written here, to a temporary name and renamed, never
// written in place.
bool replace_file(const std::string& path, std::string_view content) {
  std::optional<fs::path> target = sys::path_of_utf8(path);
  if (!target) return false;
  fs::path temp;
  Fd f = sys::create_unique_file(path + ".new-XXXXXX", temp, sys::Access::OwnerOnly);
  if (!f.valid()) return false;
  bool ok = write_all(f.get(), content.data(), content.size()) && sys::flush_to_disk(f.get());
  ok = f.close() && ok;
  if (!ok || !sys::rename_over(temp, *target)) {
    sys::remove_name(temp);
    return false;
  }
  sys::sync_directory_of(*target);
  return true;
}

std::optional<fs::path> write_copy(const fs::path& from, unsigned mode, std::string name_template) {
  sys::FileTimes times;
  Fd in = sys::open_regular_with_times(from, times);
  if (!in.valid()) return std::nullopt;
  fs::path name;
  Fd out = sys::create_unique_file(name_template, name, sys::Access::FromFolder);
  if (!out.valid()) return std::nullopt;
  // Content, then permission bits and times, then flushed: the copy is complete on disk before
  // anything else is done with it.
  bool copied =
      read_each_chunk(in.get(), [&](const char* data,
                                    std::size_t n) { return write_all(out.get(), data, n); }) &&
      set_permission_bits(out.get(), mode) && sys::set_times(out.get(), times) &&
      sys::flush_to_disk(out.get());
  if (!out.close()) copied = false;
  if (!copied) {
    sys::remove_name(name);
    return std::nullopt;
  }
  return name;
}

bool rename_keeping_backup(const fs::path& from, const fs::path& to, const fs::path& backup) {
  if (!sys::drop_old_backup(backup)) {
    sys::remove_name(from);
    return false;
  }
  sys::Backup kept = sys::keep_as_backup(to, backup);
  if (kept == sys::Backup::Failed) {
    sys::remove_name(from);
    return false;
  }
  if (!sys::rename_over(from, to)) {
    if (kept == sys::Backup::Kept) sys::give_back(backup, to);
    sys::remove_name(from);
    return false;
  }
  sys::sync_directory_of(to);
  // May fail while the old file is still running; left for the next call.
  sys::remove_name(backup);
  return true;
}

}  // namespace taluvo
