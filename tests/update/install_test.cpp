// The install against the loopback host: archive shapes, every way it can fail with the
// running executable untouched, what the update host cannot do (fill the disk), names that are
// not ASCII, the executable guard, the thread body's flags, and the release script's output.
// What only one kind of system has is in system_posix_test.cpp and system_win_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/process.h"
#include "common/utf8_path.h"
#include "tests/support/wait.h"
#include "tests/update/install_fixture.h"
#include "update/check.h"
#include "update/extract.h"
#include "update/install.h"
#include "update/signature.h"
#include "update/update.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough for any answering host, also under wine on a loaded machine, where a TLS handshake
// alone can take seconds; the waits that must run out are set short where they are used.
constexpr std::chrono::milliseconds kAnswerWait = 30s;
using testing::build;
using testing::HttpsHost;
using testing::Install;
using testing::KeyPair;
using testing::kOffered;
using testing::kOld;
using testing::kPlatform;
using testing::names_in;
using testing::read_file;
using testing::run_command;
using testing::TempDir;
using testing::write_file;
using testing::write_zip;
using testing::ZipEntry;

TEST_F(Install, SignedBuildReplacesTheExecutable) {
  std::string next = build("new build" + std::string(200000, '#'));
  std::string url = publish("build.zip", signed_exe("client.exe", next, key));
  ASSERT_EQ(install(url), dest) << last_error;
  // Looked at before anything reads it: a read can move the access time.
  testing::FileInfo installed = testing::file_info(dest);
  EXPECT_EQ(read_file(dest), next);
  // Nothing else beside it: no backup (this system lets it go), no temporary copy.
  EXPECT_EQ(names_in(app), std::vector<std::string>{"client"});

  // The update directory remains, owner-only, with the archive and what it held.
  std::vector<fs::path> dirs = update_dirs();
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(utf8_of(dirs[0].filename()).rfind("taluvo_update_", 0), 0u);
  EXPECT_TRUE(testing::owner_only(dirs[0]));
  EXPECT_EQ(names_in(dirs[0]),
            (std::vector<std::string>{"client.exe", "client.exe.minisig", "update.zip"}));

  // Times are those of the new executable, permission bits those of the one it replaced.
  testing::FileInfo extracted = testing::file_info(dirs[0] / "client.exe");
  if (installed.mode) {
    EXPECT_EQ(*installed.mode, 0755u);
  }
  EXPECT_EQ(installed.modified_ns, extracted.modified_ns);
  EXPECT_EQ(installed.accessed_ns / 1000000000, extracted.accessed_ns / 1000000000);
}

TEST_F(Install, ArchiveShapesThatInstall) {
  KeyPair nobody;
  auto with = [](std::vector<ZipEntry> a, const std::vector<ZipEntry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct {
    const char* label;
    std::vector<ZipEntry> entries;
    std::string installed;
    std::string extracted_as;  // inside the update directory
  } cases[] = {
      {"setup.exe before bin/client.exe",
       with(signed_exe("setup.exe", build("setup"), key),
            signed_exe("bin/client.exe", build("client"), nobody)),
       build("setup"), "setup.exe"},
      {"upper case name", signed_exe("sub/CLIENT.EXE", build("upper"), key), build("upper"),
       "sub/CLIENT.EXE"},
      {"entry climbing out", signed_exe("../../x.exe", build("climber"), key), build("climber"),
       "x.exe"},
      {"absolute entry", signed_exe("/opt/x.exe", build("absolute"), key), build("absolute"),
       "opt/x.exe"},
      {"drive prefix", signed_exe("C:\\games\\x.exe", build("drive"), key), build("drive"),
       "games/x.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(dest, kOld, 0755);
    std::vector<fs::path> before = update_dirs();
    ASSERT_EQ(install(publish("shape.zip", c.entries)), dest) << last_error;
    EXPECT_EQ(read_file(dest), c.installed);
    std::vector<fs::path> after = update_dirs();
    ASSERT_EQ(after.size(), before.size() + 1);
    for (const fs::path& d : after) {
      if (std::find(before.begin(), before.end(), d) == before.end()) {
        EXPECT_EQ(read_file(d / c.extracted_as), c.installed);
      }
    }
  }
  // Nothing was written outside the update directories.
  EXPECT_EQ(names_in(work.path), (std::vector<std::string>{"app", "tmp"}));
  EXPECT_FALSE(fs::exists("/opt/x.exe"));
}

TEST_F(Install, OldBackupIsRemoved) {
  write_file(app / "client.bak", "backup of an earlier install");
  ASSERT_EQ(install(publish("build.zip", signed_exe("client.exe", build("new"), key))), dest)
      << last_error;
  EXPECT_EQ(read_file(dest), build("new"));
  EXPECT_EQ(names_in(app), std::vector<std::string>{"client"});
}

TEST_F(Install, EveryFailureLeavesTheExecutableAsItWas) {
  KeyPair other;
  std::vector<ZipEntry> good = signed_exe("client.exe", build("new build"), key);

  auto corrupt_crc = [&] {
    ZipEntry notes{"readme.txt", "notes " + std::string(2000, '.'), ZipEntry::file, 0644};
    notes.stored = true;
    std::vector<ZipEntry> entries = good;
    entries.push_back(notes);
    write_zip(host.root() / "crc.zip", entries);
    std::string bytes = read_file(host.root() / "crc.zip");
    bytes[bytes.find(notes.content) + 1000] ^= 0x04;
    write_file(host.root() / "crc.zip", bytes);
    return host.url("crc.zip");
  };
  std::vector<ZipEntry> encrypted = good;
  encrypted[0].encrypted = true;
  std::vector<ZipEntry> swapped = good;  // a signature of another file
  swapped[0].content = build("evil build");
  std::vector<ZipEntry> no_sig = {good[0]};
  std::vector<ZipEntry> link = {{"client.exe", "/bin/sh", ZipEntry::symlink, 0777}, good[1]};
  write_file(host.root() / "page.zip", "<html>not a zip</html>");
  write_zip(host.root() / "good.zip", good);

  // Builds for where this one does not run: another system, another processor.
  const std::string platform = kPlatform;
  const std::string system = platform.substr(0, platform.find('-'));
  const std::string other_system = system == "linux" ? "windows-x86_64" : "linux-x86_64";
  const std::string other_processor =
      system + (platform.ends_with("-x86_64") ? "-aarch64" : "-x86_64");
  auto signed_for = [&](const std::string& file, const std::string& comment_platform) {
    return signed_exe("client.exe", file, key, release_comment(kOffered, comment_platform));
  };
  // Entries beyond the cap after a good build: none may be written, the build included.
  std::vector<ZipEntry> crowded = good;
  for (std::uint64_t i = crowded.size(); i <= kMaxArchiveEntries; ++i) {
    crowded.push_back({"f/" + std::to_string(i), "", ZipEntry::file, 0644});
  }

  struct {
    const char* label;
    std::string url;
    std::chrono::milliseconds wait = kAnswerWait;
    std::uint64_t max_extract = kMaxExtractedBytes;
  } cases[] = {
      {"no executable", publish("none.zip", {{"readme.txt", "r", ZipEntry::file, 0644}})},
      {"not a ZIP", host.url("page.zip")},
      {"404", host.url("status/404")},
      {"500", host.url("status/500")},
      {"time-out before the answer", host.url("silent"), 1000ms},
      {"time-out inside the body", host.url("stall/good.zip"), 1000ms},
      {"body cut short", host.url("short/good.zip")},
      {"untrusted certificate", host.url_on(host.untrusted_port(), "good.zip")},
      {"plain http", host.plain_url("good.zip")},
      {"redirect to plain http", host.url("redirect-http/good.zip")},
      {"corrupted CRC", corrupt_crc()},
      {"encrypted entry", publish("enc.zip", encrypted)},
      {"link entry", publish("link.zip", link)},
      {"bad signature", publish("swapped.zip", swapped)},
      {"no signature", publish("nosig.zip", no_sig)},
      {"signed by another key", publish("other.zip", signed_exe("client.exe", build("x"), other))},
      {"signed for another version",
       publish("version.zip",
               signed_exe("client.exe", build("x"), key, release_comment("0.0.16", kPlatform)))},
      {"signed without a platform",
       publish("noplatform.zip", signed_exe("client.exe", build("x"), key,
                                            "taluvo version " + std::string(kOffered)))},
      {"legacy signature",
       publish("legacy.zip", signed_exe("client.exe", build("x"), key,
                                        release_comment(kOffered, kPlatform), true))},
      // The signature must name this platform, and the file must be a program for it.
      {"this platform's build signed for another system",
       publish("p1.zip", signed_for(build("x"), other_system))},
      {"this platform's build signed for another processor",
       publish("p2.zip", signed_for(build("x"), other_processor))},
      {"another system's build signed as such",
       publish("p3.zip", signed_for(testing::fake_executable(other_system, "x"), other_system))},
      {"another system's build signed for this platform",
       publish("p4.zip", signed_for(testing::fake_executable(other_system, "x"), kPlatform))},
      {"another processor's build signed for this platform",
       publish("p5.zip", signed_for(testing::fake_executable(other_processor, "x"), kPlatform))},
      {"a script signed for this platform",
       publish("p6.zip", signed_for("#!/bin/sh\necho script\n", kPlatform))},
      {"extraction cap", host.url("good.zip"), kAnswerWait, 100},
      {"more entries than the cap", publish("crowded.zip", crowded)},
  };
  testing::FileInfo before = testing::file_info(dest);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(install(c.url, c.wait, c.max_extract), std::nullopt);
    EXPECT_FALSE(last_error.empty());
    EXPECT_EQ(read_file(dest), kOld);
    testing::FileInfo after = testing::file_info(dest);
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(after.modified_ns, before.modified_ns);
    EXPECT_EQ(names_in(app), std::vector<std::string>{"client"});
  }
  // Each attempt made its own update directory, and all of them remain.
  EXPECT_EQ(update_dirs().size(), std::size(cases));
  // The same archive installs once the limits allow it: the failures above were the cases'.
  EXPECT_EQ(install(host.url("good.zip")), dest) << last_error;
}

// --- what the update host cannot do -----------------------------------------------------------

TEST_F(Install, ArchiveSizeIsCapped) {
  constexpr std::uint64_t kCap = 1 << 20;
  struct {
    const char* label;
    std::string url;
  } cases[] = {
      {"Content-Length of 10 GiB", host.url("flood/length")},
      {"no length, zeros until the host gives up", host.url("flood/close")},
      {"chunks without end", host.url("flood/chunked")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<fs::path> before = update_dirs();
    EXPECT_EQ(install(c.url, kAnswerWait, kMaxExtractedBytes, kCap), std::nullopt);
    std::vector<fs::path> after = update_dirs();
    ASSERT_EQ(after.size(), before.size() + 1);
    for (const fs::path& d : after) {
      if (std::find(before.begin(), before.end(), d) == before.end()) {
        EXPECT_LE(fs::file_size(d / "update.zip"), kCap);
      }
    }
    EXPECT_EQ(read_file(dest), kOld);
    EXPECT_EQ(names_in(app), std::vector<std::string>{"client"});
  }
  // The cap counts the archive's bytes: one of exactly its size installs, one byte more fails.
  std::string url = publish("build.zip", signed_exe("client.exe", build("new"), key));
  std::uint64_t size = fs::file_size(host.root() / "build.zip");
  EXPECT_EQ(install(url, kAnswerWait, kMaxExtractedBytes, size - 1), std::nullopt);
  EXPECT_EQ(read_file(dest), kOld);
  EXPECT_EQ(install(url, kAnswerWait, kMaxExtractedBytes, size), dest) << last_error;
  EXPECT_EQ(read_file(dest), build("new"));
}

TEST_F(Install, DownloadTimeIsCapped) {
  // One byte every half second: every wait is far shorter than the limit on waits, and the
  // archive would take minutes. The overall limit ends it with part of the archive on disk.
  std::string url = publish("build.zip", signed_exe("client.exe", build("new"), key));
  std::uint64_t size = fs::file_size(host.root() / "build.zip");
  EXPECT_EQ(install(host.url("drip/0.5/build.zip"), kAnswerWait, kMaxExtractedBytes,
                    kMaxArchiveBytes, 2000ms),
            std::nullopt);
  EXPECT_EQ(read_file(dest), kOld);
  EXPECT_EQ(names_in(app), std::vector<std::string>{"client"});
  std::vector<fs::path> dirs = update_dirs();
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_LT(fs::file_size(dirs[0] / "update.zip"), size);
  // The same archive at full speed installs under the same limit.
  EXPECT_EQ(install(url, kAnswerWait, kMaxExtractedBytes, kMaxArchiveBytes, 2000ms), dest)
      << last_error;
}

TEST_F(Install, ClientWithoutKeyOrPlatformInstallsNothing) {
  std::string url = publish("build.zip", signed_exe("client.exe", build("new"), key));
  struct {
    const char* label;
    std::string public_key, platform;
  } cases[] = {
      {"no key", "", kPlatform},
      {"no platform", key.public_key(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    InstallOptions o;
    o.public_key = c.public_key;
    o.version = kOffered;
    o.platform = c.platform;
    o.temp_dir = tmp;
    o.dest_exe = dest;
    o.https = HttpsOptions{host.ca_file(), kAnswerWait};
    std::unique_lock<std::mutex> no_guard;
    EXPECT_EQ(download_and_apply_update(url, o, no_guard), std::nullopt);
    EXPECT_EQ(read_file(dest), kOld);
  }
}

TEST_F(Install, ReleaseScriptOutputInstalls) {
  write_file(work.path / "built", build("released"), 0700);
  fs::path out = host.root() / "taluvo";
  ASSERT_EQ(run_command({std::string(TALUVO_SOURCE_DIR) + "/scripts/release", "--exe",
                         testing::tool_path(work.path / "built"), "--version", kOffered, "--key",
                         testing::tool_path(key.secret_key()), "--out", testing::tool_path(out),
                         "--notes", "Neue Karten"}),
            0);
  UpdateCheckResult check =
      check_for_update(host.url("taluvo/version.json"), host.url("taluvo/build.zip"), "0.0.14",
                       HttpsOptions{host.ca_file(), kAnswerWait});
  EXPECT_TRUE(check.available) << check.error;
  EXPECT_EQ(check.latest, kOffered);
  EXPECT_EQ(check.notes, "Neue Karten");
  ASSERT_EQ(install(check.zip_url), dest) << last_error;
  EXPECT_EQ(read_file(dest), build("released"));
  std::optional<unsigned> mode = testing::file_info(dest).mode;
  if (mode) {
    EXPECT_EQ(*mode & 0111, 0111u);  // it can be started
  }
}

TEST(ReleaseScript, SignsThePlatformReadFromTheExecutable) {
  TempDir work;
  KeyPair key;
  std::string elf32 = testing::fake_executable("linux-x86_64", "p");
  elf32[4] = 1;
  std::optional<fs::path> self = running_executable();
  ASSERT_TRUE(self);
  struct {
    const char* label;
    std::string file;
    const char* platform;  // none: refused
  } cases[] = {
      {"this test program", read_file(*self), kPlatform},
      {"Linux x86_64", testing::fake_executable("linux-x86_64", "p"), "linux-x86_64"},
      {"Linux aarch64", testing::fake_executable("linux-aarch64", "p"), "linux-aarch64"},
      {"Windows x86_64", testing::fake_executable("windows-x86_64", "p"), "windows-x86_64"},
      {"Windows aarch64", testing::fake_executable("windows-aarch64", "p"), "windows-aarch64"},
      {"32-bit ELF", elf32, nullptr},
      {"MZ without a PE header", "MZ" + std::string(200, '\0'), nullptr},
      {"text", "#!/bin/sh\necho hello\n", nullptr},
      {"empty", "", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path dir = work.path / std::to_string(n++);
    write_file(dir / "built", c.file, 0755);
    int rc = run_command({std::string(TALUVO_SOURCE_DIR) + "/scripts/release", "--exe",
                          testing::tool_path(dir / "built"), "--version", kOffered, "--key",
                          testing::tool_path(key.secret_key()), "--out",
                          testing::tool_path(dir / "out")});
    if (!c.platform) {
      EXPECT_NE(rc, 0);
      EXPECT_FALSE(fs::exists(dir / "out" / "build.zip"));
      continue;
    }
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(extract_archive(dir / "out" / "build.zip", dir / "unpacked"));
    std::string sig = read_file(dir / "unpacked" / "client.exe.minisig");
    EXPECT_NE(
        sig.find("\ntrusted comment: taluvo version 0.0.15 " + std::string(c.platform) + "\n"),
        std::string::npos)
        << sig;
    EXPECT_TRUE(verify_minisign(dir / "unpacked" / "client.exe", sig, key.public_key(),
                                release_comment(kOffered, c.platform)));
  }
}

TEST_F(Install, NamesBeyondAsciiInstall) {
  // The user's temporary folder, the program's folder and the archive's entries may all carry
  // such names.
  fs::path folder = work.path / path_from_utf8("Spiele für Jürgen");
  fs::path exe = folder / path_from_utf8("Taluvo Ü.exe");
  fs::path temp = work.path / path_from_utf8("Jürgen") / "Temp";
  fs::create_directories(temp);
  write_file(exe, kOld, 0755);
  const std::string name = "Neue Größe.exe";
  std::string url = publish("build.zip", signed_exe(name, build("new"), key));

  InstallOptions o;
  o.public_key = key.public_key();
  o.version = kOffered;
  o.platform = kPlatform;
  o.temp_dir = temp;
  o.dest_exe = exe;
  o.https = HttpsOptions{host.ca_file(), kAnswerWait};
  std::unique_lock<std::mutex> no_guard;
  std::string error;
  ASSERT_EQ(download_and_apply_update(url, o, no_guard, &error), exe) << error;
  EXPECT_EQ(read_file(exe), build("new"));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"Taluvo Ü.exe"});
  std::vector<std::string> made = names_in(temp);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(names_in(temp / path_from_utf8(made[0])),
            (std::vector<std::string>{name, name + ".minisig", "update.zip"}));

  // The thread body takes the system's temporary folder, here one with such a name.
  fs::path system_temp = work.path / path_from_utf8("Benutzer ü") / "Temp";
  fs::create_directories(system_temp);
  testing::TempDirSetting setting(system_temp);
  write_file(exe, kOld, 0755);
  UpdateConfig config;
  config.ca_file = host.ca_file();
  config.public_key = key.public_key();
  config.platform = kPlatform;
  config.dest_exe = exe;
  config.download_wait = kAnswerWait;
  UpdateState state;
  state.zip_url = url;
  state.offered_version = kOffered;
  state.in_progress = true;
  std::vector<fs::path> handed;
  do_update(config, state, [&](const fs::path& p) { handed.push_back(p); });
  EXPECT_FALSE(state.failed) << state.error;
  EXPECT_EQ(handed, std::vector<fs::path>{exe});
  EXPECT_EQ(read_file(exe), build("new"));
  made = names_in(system_temp);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].rfind("taluvo_update_", 0), 0u);
}

// --- the replacement itself ------------------------------------------------------------------

TEST(ReplaceExecutable, NothingToCopyKeepsThePreviousExecutable) {
  TempDir d;
  fs::path dest = d.path / "client";
  write_file(dest, kOld, 0755);
  write_file(d.path / "new.exe", "new", 0755);
  std::unique_lock<std::mutex> no_guard;
  EXPECT_FALSE(replace_executable(d.path / "missing.exe", dest, no_guard));
  EXPECT_EQ(read_file(dest), kOld);
  EXPECT_FALSE(replace_executable(d.path / "new.exe", d.path / "no-such-dir" / "client", no_guard));
  EXPECT_EQ(names_in(d.path), (std::vector<std::string>{"client", "new.exe"}));
}

TEST(ReplaceExecutable, WaitsForTheExecutableGuard) {
  TempDir d;
  fs::path dest = d.path / "client";
  write_file(dest, kOld, 0755);
  write_file(d.path / "new.exe", "new", 0755);
  std::mutex guard;
  std::unique_lock<std::mutex> held(guard);
  std::atomic<bool> finished{false};
  std::thread install([&] {
    std::unique_lock<std::mutex> lock(guard, std::defer_lock);
    EXPECT_TRUE(replace_executable(d.path / "new.exe", dest, lock));
    finished = true;
  });
  // The copy beside the destination is made without the guard; the swap waits for it.
  auto copy_made = [&] {
    for (const auto& e : fs::directory_iterator(d.path)) {
      if (utf8_of(e.path().filename()).rfind(".client.new-", 0) == 0 && fs::file_size(e) == 3) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(taluvo::testing::wait_until(copy_made, 10s));
  // The install's own signal must not come while the guard is held.
  EXPECT_FALSE(taluvo::testing::wait_until([&] { return finished.load(); }, 200ms));
  EXPECT_EQ(read_file(dest), kOld);
  held.unlock();
  install.join();
  EXPECT_EQ(read_file(dest), "new");
}

TEST(ReplaceExecutable, GuardStaysHeldUntilTheCallerLetsGo) {
  TempDir d;
  fs::path dest = d.path / "client";
  write_file(dest, kOld, 0755);
  write_file(d.path / "new.exe", "new", 0755);
  std::mutex guard;
  auto free_for_others = [&] {
    bool got = false;
    std::thread([&] {
      got = guard.try_lock();
      if (got) guard.unlock();
    }).join();
    return got;
  };
  {
    std::unique_lock<std::mutex> lock(guard, std::defer_lock);
    ASSERT_TRUE(replace_executable(d.path / "new.exe", dest, lock));
    // Until the new build is started, a restart would start the replaced file's path.
    EXPECT_FALSE(free_for_others());
  }
  EXPECT_TRUE(free_for_others());
  // A swap that fails after taking the guard lets go of it: system_*_test.cpp, each with its
  // own way to make it fail.
}

// --- the thread body ------------------------------------------------------------------------

struct Flags : UpdateState {
  Flags() {
    available = true;
    checked = true;
    in_progress = true;
    offered_version = kOffered;
  }
};

TEST_F(Install, DoUpdateFlags) {
  UpdateConfig config;
  config.ca_file = host.ca_file();
  config.public_key = key.public_key();
  config.platform = kPlatform;
  config.temp_dir = tmp;
  config.dest_exe = dest;
  config.download_wait = kAnswerWait;
  std::mutex guard;
  config.executable_guard = &guard;

  config.max_archive_bytes = 1 << 20;

  // A failed install: the offer stands, the failure shows, nothing is handed over.
  Flags f;
  std::vector<fs::path> handed;
  auto hand_over = [&](const fs::path& p) {
    // Held, so no restart in place or close can come between the swap and this.
    bool free = false;
    std::thread([&] {
      free = guard.try_lock();
      if (free) guard.unlock();
    }).join();
    EXPECT_FALSE(free);
    handed.push_back(p);
  };
  for (const char* path : {"status/404", "flood/chunked"}) {
    SCOPED_TRACE(path);
    f.failed = false;
    f.in_progress = true;
    f.zip_url = host.url(path);
    do_update(config, f, hand_over);
    EXPECT_FALSE(f.in_progress);
    EXPECT_TRUE(f.failed);
    EXPECT_FALSE(f.error.empty());
    EXPECT_TRUE(f.available);
    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(read_file(dest), kOld);
  }

  // A second attempt that works: its own update directory, the executable handed over.
  f.in_progress = true;
  f.zip_url = publish("build.zip", signed_exe("client.exe", build("new"), key));
  do_update(config, f, hand_over);
  EXPECT_FALSE(f.in_progress);
  EXPECT_EQ(handed, std::vector<fs::path>{dest}) << f.error;
  EXPECT_EQ(read_file(dest), build("new"));
  EXPECT_EQ(update_dirs().size(), 3u);

  // The version the check offered decides which signature is accepted.
  f.offered_version = "0.0.16";
  f.failed = false;
  do_update(config, f, hand_over);
  EXPECT_TRUE(f.failed);
  EXPECT_EQ(handed.size(), 1u);
}

}  // namespace
}  // namespace taluvo
