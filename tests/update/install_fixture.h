#pragma once
// The install tests' fixture: a loopback host, a key, an installed executable and a temporary
// folder for the update directories, with helpers to publish signed builds and install them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8_path.h"
#include "tests/update/update_fixture.h"
#include "update/install.h"
#include "update/signature.h"

namespace taluvo::testing {

using namespace std::chrono_literals;

inline constexpr const char* kOld = "#!/bin/sh\necho old build\n";
inline constexpr const char* kOffered = "0.0.15";
// The platform this build of the tests runs on, as the client is built with it.
inline constexpr const char* kPlatform = TALUVO_PLATFORM;

// A build for this platform, told apart from others by `tag`.
inline std::string build(const std::string& tag) {
  return fake_executable(kPlatform, tag);
}

inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(utf8_of(e.path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    app = work.path / "app";
    dest = app / "client";
    tmp = work.path / "tmp";
    fs::create_directories(tmp);
    write_file(dest, kOld, 0755);
    fs::last_write_time(dest, fs::file_time_type::clock::now() - std::chrono::hours(24 * 3650));
  }

  // An entry pair: the executable and its signature by `by` with `comment` (by default the
  // offered version's for this platform).
  std::vector<ZipEntry> signed_exe(
      const std::string& name, const std::string& content, const KeyPair& by,
      const std::string& comment = release_comment(kOffered, kPlatform), bool legacy = false) {
    TempDir scratch;
    fs::path f = scratch.path / "exe";
    write_file(f, content);
    sign(f, by, comment, legacy);
    return {{name, content, ZipEntry::file, 0755},
            {name + ".minisig", read_file(fs::path(f) += ".minisig"), ZipEntry::file, 0644}};
  }

  std::optional<fs::path> install(const std::string& url, std::chrono::milliseconds wait = 3000ms,
                                  std::uint64_t max_extract = kMaxExtractedBytes,
                                  std::uint64_t max_archive = kMaxArchiveBytes,
                                  std::chrono::milliseconds total = kMaxDownloadTime) {
    InstallOptions o;
    o.public_key = key.public_key();
    o.version = kOffered;
    o.platform = kPlatform;
    o.temp_dir = tmp;
    o.dest_exe = dest;
    o.https = HttpsOptions{host.ca_file(), wait, 5, total};
    o.max_extract_bytes = max_extract;
    o.max_archive_bytes = max_archive;
    std::unique_lock<std::mutex> no_guard;
    last_error.clear();
    return download_and_apply_update(url, o, no_guard, &last_error);
  }

  std::string publish(const std::string& name, const std::vector<ZipEntry>& entries) {
    write_zip(host.root() / name, entries);
    return host.url(name);
  }

  std::vector<fs::path> update_dirs() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp)) out.push_back(e.path());
    return out;
  }

  HttpsHost host;
  KeyPair key;
  TempDir work;
  fs::path app, dest, tmp;
  std::string last_error;  // why the last install() failed
};

}  // namespace taluvo::testing
