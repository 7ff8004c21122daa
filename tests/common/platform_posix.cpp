#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "tests/common/platform.h"

namespace taluvo::testing {

namespace fs = std::filesystem;

::testing::AssertionResult owner_only(const fs::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return ::testing::AssertionFailure() << path << " missing";
  unsigned want = S_ISDIR(st.st_mode) ? 0700 : 0600;
  unsigned mode = st.st_mode & 07777;
  if (mode != want || st.st_uid != geteuid())
    return ::testing::AssertionFailure() << path << " has mode " << std::oct << mode;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult copy_access(const fs::path& path, unsigned mode) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return ::testing::AssertionFailure() << path << " missing";
  if ((st.st_mode & 07777) != mode)
    return ::testing::AssertionFailure()
           << path << " has mode " << std::oct << (st.st_mode & 07777);
  return ::testing::AssertionSuccess();
}

const char* const kNullDevice = "/dev/null";

bool make_pipe(int ends[2]) {
  return pipe(ends) == 0;
}

int duplicate(int fd) {
  return dup(fd);
}

bool is_open(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

bool with_named_pipe(const fs::path& dir, const std::function<void(const std::string&)>& reader) {
  fs::path name = dir / "pipe";
  if (mkfifo(name.c_str(), 0600) != 0) return false;
  // Without a writer an open that waits for one never returns.
  auto reading = std::async(std::launch::async, [&] { reader(name.string()); });
  return reading.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
}

bool make_symlink(const fs::path& target, const fs::path& link) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

}  // namespace taluvo::testing
