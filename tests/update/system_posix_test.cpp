// What the update does on a system with permission bits, fork and /proc: the installed file's
// mode, the descriptors the new build gets, a copy cut short by a full disk, and a swap that
// fails. What readers see during swaps is tested for every system in replace_test.cpp.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "common/process.h"
#include "tests/support/wait.h"
#include "tests/update/install_fixture.h"
#include "update/check.h"
#include "update/extract.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Install;
using testing::kOld;
using testing::names_in;
using testing::read_file;
using testing::run_command;
using testing::TempDir;
using testing::write_file;
using testing::ZipEntry;

TEST(EntryTarget, NamesStayAsTheyAreHere) {
  // Only a drive prefix at the very start is taken away; any other byte may stand in a name.
  for (const char* name : {"1:x.exe", "a/b:c.exe", "x.exe.", "...", "a<b>|?*.exe", "CON", "nul.txt",
                           "tab\there.exe"}) {
    EXPECT_EQ(entry_target(name), name);
  }
}

TEST_F(Install, InstalledFileTakesTheModeOfTheOneItReplaces) {
  // The archive's permission bits are not signed: whatever they say, the new build must start.
  // A program of this platform that exits with 0.
  const std::string build = read_file("/bin/true");
  ASSERT_FALSE(build.empty());
  struct {
    const char* label;
    unsigned entry_mode;
    bool packed_on_windows;
    unsigned dest_mode;
  } cases[] = {
      {"entry 0644", 0644, false, 0755},
      {"entry 0000", 0, false, 0755},
      {"packed on Windows", 0644, true, 0755},
      {"entry 0777, owner-only executable", 0777, false, 0700},
      {"set-user-id entry, executable 0750", 04755, false, 0750},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(dest, kOld, c.dest_mode);
    std::vector<ZipEntry> entries = signed_exe("client.exe", build, key);
    entries[0].mode = c.entry_mode;
    entries[0].dos = c.packed_on_windows;
    ASSERT_EQ(install(publish("mode.zip", entries)), dest);
    EXPECT_EQ(testing::file_info(dest).mode, c.dest_mode);
    EXPECT_EQ(run_command({dest.string()}), 0);  // it starts
  }
  // Nothing to take the bits from: those of a freshly built executable.
  fs::remove(dest);
  std::vector<ZipEntry> entries = signed_exe("client.exe", build, key);
  entries[0].dos = true;
  ASSERT_EQ(install(publish("mode.zip", entries)), dest);
  EXPECT_EQ(testing::file_info(dest).mode, 0755u);
  EXPECT_EQ(run_command({dest.string()}), 0);
}

bool inet_socket_open() {
  for (const testing::OpenSocket& s : testing::open_sockets()) {
    if (s.internet) return true;
  }
  return false;
}

TEST_F(Install, HandOverPassesOnNoSocket) {
  // The new build is started while a check still waits on the update host: it must get
  // neither that connection nor any socket libcurl keeps for itself.
  fs::path listing = work.path / "inherited";
  fs::path next = work.path / "next";
  write_file(next,
             "#!/bin/sh\nls -l /proc/$$/fd > " + listing.string() + ".part && mv " +
                 listing.string() + ".part " + listing.string() + "\n",
             0755);
  std::string url = host.url("silent");
  HttpsOptions https{host.ca_file(), 20000ms};
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only _exit from here on: this copy must not run the parent's destructors.
    std::thread([&] { check_for_update(url, url, "0.0.14", https); }).detach();
    if (!testing::wait_until(inet_socket_open, 20s, 10ms)) _exit(3);
    start_and_exit(next);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  testing::wait_for_file(listing, 30s);
  std::string inherited = read_file(listing);
  ASSERT_NE(inherited, "");
  EXPECT_EQ(inherited.find("socket:"), std::string::npos) << inherited;
}

TEST(ReplaceExecutable, FailedCopyKeepsThePreviousExecutable) {
  TempDir d;
  fs::path dest = d.path / "client";
  fs::path fresh = d.path / "new.exe";
  write_file(dest, kOld, 0755);
  write_file(fresh, std::string(1 << 20, 'n'), 0755);
  // A file-size limit makes the copy fail part way, as a full disk would.
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  sighandler_t saved_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::unique_lock<std::mutex> no_guard;
  bool ok = replace_executable(fresh, dest, no_guard);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, saved_handler);
  EXPECT_FALSE(ok);
  EXPECT_EQ(read_file(dest), kOld);
  EXPECT_EQ(names_in(d.path), (std::vector<std::string>{"client", "new.exe"}));
}

TEST(ReplaceExecutable, FailedSwapLetsGoOfTheGuard) {
  // A directory cannot be renamed over.
  TempDir d;
  fs::path dest = d.path / "dir";
  write_file(dest / "inside", "x");
  write_file(d.path / "new.exe", "new", 0755);
  std::mutex guard;
  std::unique_lock<std::mutex> lock(guard, std::defer_lock);
  EXPECT_FALSE(replace_executable(d.path / "new.exe", dest, lock));
  EXPECT_FALSE(lock.owns_lock());
  EXPECT_TRUE(guard.try_lock());
  guard.unlock();
  EXPECT_EQ(names_in(d.path), (std::vector<std::string>{"dir", "new.exe"}));
}

}  // namespace
}  // namespace taluvo
