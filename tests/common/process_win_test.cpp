// An install over the running program on Windows, where a running executable can be renamed
// but neither replaced nor deleted: its file moves aside, and a backup still running is left for
// the next install, which cannot go on until that run has ended.
#include <gtest/gtest.h>

#include <thread>

#include "common/fd_io.h"
#include "common/process.h"
#include "tests/common/launcher.h"
#include "tests/common/scratch.h"
#include "tests/support/wait.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::Scratch;
using testing::write_file;

// The first bytes only: a failure then shows which build is there, not a whole executable.
std::string head_of(const fs::path& file) {
  return read_file(file).substr(0, 32);
}

TEST(RenameKeepingBackup, MovesARunningExecutableAside) {
  std::optional<fs::path> exe = running_executable();
  ASSERT_TRUE(exe);
  Scratch d;
  fs::path to = d.path / "taluvo.exe", backup = d.path / "taluvo.exe.bak";
  fs::path stop = d.path / "stop";
  fs::copy_file(*exe, to);
  std::string old_build = read_file(to);

  // A run of the program at `to` that lasts until `stop` appears.
  std::thread running(
      [&] { testing::run_as("wait", stop, to, testing::command_line_of(to, ""), d.path); });
  ASSERT_TRUE(testing::wait_until([&] { return fs::exists(d.path / "stop.running"); },
                                  std::chrono::minutes(1)));

  write_file(d.path / ".new", "new build");
  EXPECT_TRUE(rename_keeping_backup(d.path / ".new", to, backup));
  EXPECT_EQ(head_of(to), "new build");
  // Still running: left for the next install. (Compared whole, not printed.)
  EXPECT_TRUE(read_file(backup) == old_build);

  // The next install while the old build still runs from the backup: nothing changes.
  write_file(d.path / ".newer", "newer build");
  EXPECT_FALSE(rename_keeping_backup(d.path / ".newer", to, backup));
  EXPECT_EQ(head_of(to), "new build");
  EXPECT_FALSE(fs::exists(d.path / ".newer"));

  write_file(stop, "");
  running.join();
  write_file(d.path / ".newest", "newest build");
  EXPECT_TRUE(rename_keeping_backup(d.path / ".newest", to, backup));
  EXPECT_EQ(head_of(to), "newest build");
  EXPECT_FALSE(fs::exists(backup));
}

}  // namespace
}  // namespace taluvo
