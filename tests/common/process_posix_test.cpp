// The own executable on Linux: the system names a replaced executable "<path> (deleted)", and
// the file at <path> is the program's executable again once an install put one there.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/process.h"
#include "tests/common/scratch.h"

extern char** environ;

namespace taluvo {
namespace {

namespace fs = std::filesystem;
using testing::Scratch;
using testing::write_file;

TEST(OwnExecutable, ReplacedFileIsFoundAtItsPath) {
  Scratch d;
  fs::path prog = d.path / "prog";
  fs::copy_file("/bin/sleep", prog);
  std::string path = prog.string(), seconds = "60";
  char* argv[] = {path.data(), seconds.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  // Another instance installs over the file this one runs from.
  write_file(d.path / "next", "next build", 0755);
  fs::rename(d.path / "next", prog);
  char link[4096];
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), link, sizeof link);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_GT(n, 0);
  std::string text(link, static_cast<std::size_t>(n));
  EXPECT_EQ(text, path + " (deleted)");
  EXPECT_EQ(executable_from_link(text), prog);

  fs::create_directories(d.path / "dir");
  struct {
    std::string link;
    fs::path resolved;
  } cases[] = {
      {path, prog},
      {(d.path / "gone").string() + " (deleted)", (d.path / "gone").string() + " (deleted)"},
      {(d.path / "dir").string() + " (deleted)", (d.path / "dir").string() + " (deleted)"},
      {path + " (deleted) (deleted)", path + " (deleted) (deleted)"},
  };
  for (const auto& c : cases) EXPECT_EQ(executable_from_link(c.link), c.resolved) << c.link;
}

}  // namespace
}  // namespace taluvo
