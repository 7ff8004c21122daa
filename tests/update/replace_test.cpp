// The executable swap as readers see it, on every system: never a half-written file.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/update/install_fixture.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The file's content, or none while nothing can be opened under its name.
std::optional<std::string> content_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ReplaceExecutable, ReadersSeeTheOldOrTheNewFileWhole) {
  // Where the new file is renamed over the old one, a reader always finds one of them and
  // cannot stop a swap. Where the old file moves aside first, there is a moment with none, and
  // a reader that holds the file open without sharing its deletion makes a swap fail, leaving
  // the destination as it was.
  TempDir d;
  fs::path dest = d.path / "client";
  std::string a(300000, 'a'), b(200000, 'b');
  write_file(d.path / "a.exe", a, 0755);
  write_file(d.path / "b.exe", b, 0755);
  write_file(dest, a, 0755);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, reads{0}, missing{0};
  std::unique_lock<std::mutex> no_guard;
  std::thread reader([&] {
    while (!done) {
      std::optional<std::string> now = content_of(dest);
      if (!now) {
        ++missing;
      } else if (*now != a && *now != b) {
        ++bad;
      }
      ++reads;
    }
  });
  std::string expected = a;
  int swapped = 0, kept = 0;
  for (int i = 0; i < 100; ++i) {
    const std::string& next = i % 2 ? a : b;
    if (replace_executable(d.path / (i % 2 ? "a.exe" : "b.exe"), dest, no_guard)) {
      expected = next;
      ++swapped;
    } else {
      ++kept;
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad, 0) << "of " << reads << " reads, " << missing << " found nothing";
  EXPECT_EQ(read_file(dest), expected);
  EXPECT_GT(swapped, 0) << kept << " swaps failed";
  if (testing::kSwapInOneStep) {
    EXPECT_EQ(missing, 0) << "of " << reads << " reads";
    EXPECT_EQ(kept, 0);
  }
  EXPECT_EQ(names_in(d.path), (std::vector<std::string>{"a.exe", "b.exe", "client"}));
}

}  // namespace
}  // namespace taluvo
