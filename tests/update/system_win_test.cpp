// What the update meets only on Windows: archive names the file system cannot hold or would
// read as a drive, a stream or a device, an executable that cannot be replaced while it runs,
// and a backup held open. What readers see during swaps is tested for every system in
// replace_test.cpp.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <optional>

#include "common/utf8_path.h"
#include "tests/update/install_fixture.h"
#include "update/extract.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;
using testing::Install;
using testing::kOld;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::tree;
using testing::write_file;
using testing::write_zip;
using testing::ZipEntry;

TEST(EntryTarget, NamesWindowsCannotHoldAreAdapted) {
  struct {
    const char* name;
    const char* target;
  } cases[] = {
      {"C:D:x.exe", "D_x.exe"},  // a second drive prefix would leave the update directory
      {"1:x.exe", "1_x.exe"},
      {"a/D:/x.exe", "a/D_/x.exe"},
      {"a/b:c.exe", "a/b_c.exe"},  // a stream of the file "b"
      {"x.exe:$DATA", "x.exe_$DATA"},
      {"x.exe.", "x.exe"},
      {"x.exe . .", "x.exe"},
      {"dir./x.exe", "dir/x.exe"},
      {".../x.exe", "x.exe"},
      {".. /x.exe", "x.exe"},
      {"a<b>c|d?e*f\"g.exe", "a_b_c_d_e_f_g.exe"},
      {"tab\there.exe", "tab_here.exe"},
      {"CON", "_CON"},
      {"con.exe", "_con.exe"},
      {"dir/Nul .txt", "dir/_Nul .txt"},
      {"AUX/x.exe", "_AUX/x.exe"},
      {"COM1.exe", "_COM1.exe"},
      {"lpt9", "_lpt9"},
      {"CONOUT$", "_CONOUT$"},
      {"COM10.exe", "COM10.exe"},
      {"console.exe", "console.exe"},
      {"Größe.exe", "Größe.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entry_target(c.name), c.target) << c.name;
  }
}

TEST(ExtractNames, NothingLandsOnAnotherDriveOrDevice) {
  TempDir work;
  fs::path out = work.path / "update";
  fs::path zip = out / "update.zip";
  fs::create_directories(out);
  // Another drive than the update directory's, and a name unique to this run: the entry must
  // not turn up in that drive's current folder.
  std::string drive = work.path.root_name() == fs::path("C:") ? "Z:" : "C:";
  std::string stray = "taluvo_stray_" + std::to_string(GetCurrentProcessId());
  // The folder there exists already, so only the entry's name stands between it and the file.
  fs::path escaped = fs::absolute(fs::path(drive + stray));
  fs::create_directories(escaped);
  write_zip(zip, {{"X:" + drive + stray + "/x.txt", "drive", ZipEntry::file, 0644},
                  {"ab:c.txt", "stream", ZipEntry::file, 0644},
                  {"NUL", "device", ZipEntry::file, 0644},
                  {"d.txt.", "dot", ZipEntry::file, 0644}});
  bool extracted = extract_archive(zip, out);
  bool escaped_now = fs::exists(escaped / "x.txt");
  fs::remove_all(escaped);
  EXPECT_FALSE(escaped_now) << escaped;
  ASSERT_TRUE(extracted);
  std::string kept = drive.substr(0, 1) + "_" + stray;
  EXPECT_EQ(tree(work.path),
            (std::vector<std::string>{"update", "update/" + kept, "update/" + kept + "/x.txt",
                                      "update/_NUL", "update/ab_c.txt", "update/d.txt",
                                      "update/update.zip"}));
  EXPECT_EQ(read_file(out / kept / "x.txt"), "drive");
  EXPECT_EQ(read_file(out / "_NUL"), "device");
  EXPECT_EQ(read_file(out / "ab_c.txt"), "stream");
}

// A process of its own running `exe`, ended when the test ends.
class Running {
 public:
  explicit Running(const fs::path& exe) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring command = L"\"" + exe.wstring() + L"\"";
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &si, &pi_)) {
      pi_ = {};
    }
  }
  ~Running() { stop(); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  bool started() const { return pi_.hProcess != nullptr; }
  void stop() {
    if (!pi_.hProcess) return;
    TerminateProcess(pi_.hProcess, 0);
    WaitForSingleObject(pi_.hProcess, 30000);
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
    pi_ = {};
  }

 private:
  PROCESS_INFORMATION pi_{};
};

TEST_F(Install, OverARunningExecutable) {
  const std::string idle = read_file(testing::from_tool_path(TALUVO_IDLE_PROGRAM));
  ASSERT_FALSE(idle.empty());
  // Runnable builds told apart by what follows the program.
  const std::string first = idle + "first build", second = idle + "second build",
                    third = idle + "third build", fourth = idle + "fourth build";
  fs::remove(dest);
  dest = app / "client.exe";
  fs::path bak = app / "client.exe.bak";
  write_file(dest, idle);
  Running old_build(dest);
  ASSERT_TRUE(old_build.started());

  // The running file moves aside and stays there while it runs.
  ASSERT_EQ(install(publish("first.zip", signed_exe("client.exe", first, key))), dest);
  EXPECT_EQ(read_file(dest), first);
  EXPECT_EQ(read_file(bak), idle);
  EXPECT_EQ(names_in(app), (std::vector<std::string>{"client.exe", "client.exe.bak"}));

  // A backup still running cannot be removed. The destination itself is free: the install
  // puts the new build there or fails, with the destination whole either way.
  std::optional<fs::path> second_install =
      install(publish("second.zip", signed_exe("client.exe", second, key)));
  const std::string& now = second_install ? second : first;
  EXPECT_EQ(read_file(dest), now);
  EXPECT_EQ(read_file(bak), idle);
  EXPECT_EQ(names_in(app), (std::vector<std::string>{"client.exe", "client.exe.bak"}));

  // Both running: nothing can move, and the install fails with both files as they were.
  Running new_build(dest);
  ASSERT_TRUE(new_build.started());
  EXPECT_EQ(install(publish("third.zip", signed_exe("client.exe", third, key))), std::nullopt);
  EXPECT_EQ(read_file(dest), now);
  EXPECT_EQ(read_file(bak), idle);
  EXPECT_EQ(names_in(app), (std::vector<std::string>{"client.exe", "client.exe.bak"}));

  // Once they have ended, the next install leaves no backup behind.
  old_build.stop();
  new_build.stop();
  ASSERT_EQ(install(publish("fourth.zip", signed_exe("client.exe", fourth, key))), dest);
  EXPECT_EQ(read_file(dest), fourth);
  EXPECT_EQ(names_in(app), std::vector<std::string>{"client.exe"});
}

TEST(ReplaceExecutable, FailedSwapLetsGoOfTheGuard) {
  // An old backup held open cannot be removed, and the swap fails after taking the guard.
  TempDir d;
  fs::path dest = d.path / "client";
  write_file(dest, kOld, 0755);
  write_file(d.path / "client.bak", "older", 0755);
  write_file(d.path / "new.exe", "new", 0755);
  std::ifstream holder(d.path / "client.bak", std::ios::binary);
  ASSERT_TRUE(holder.is_open());
  std::mutex guard;
  std::unique_lock<std::mutex> lock(guard, std::defer_lock);
  EXPECT_FALSE(replace_executable(d.path / "new.exe", dest, lock));
  EXPECT_FALSE(lock.owns_lock());
  EXPECT_TRUE(guard.try_lock());
  guard.unlock();
  EXPECT_EQ(read_file(dest), kOld);
  EXPECT_EQ(names_in(d.path), (std::vector<std::string>{"client", "client.bak", "new.exe"}));
}

}  // namespace
}  // namespace taluvo
