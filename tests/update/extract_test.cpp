// Unpacking the update archive: where entries land, what fails the archive, and which file is
// taken as the new executable.
#include <gtest/gtest.h>

#include "common/utf8_path.h"
#include "tests/update/update_fixture.h"
#include "update/extract.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::tree;
using testing::write_file;
using testing::write_zip;
using testing::ZipEntry;

TEST(EntryTarget, StaysInsideTheUpdateDirectory) {
  struct {
    const char* name;
    const char* target;
  } cases[] = {
      {"client.exe", "client.exe"},
      {"bin/client.exe", "bin/client.exe"},
      {"../x.exe", "x.exe"},
      {"../../x.exe", "x.exe"},
      {"a/../../b/./x.exe", "a/b/x.exe"},
      {"/abs/x.exe", "abs/x.exe"},
      {"///x.exe", "x.exe"},
      {"C:/dir/x.exe", "dir/x.exe"},
      {"c:x.exe", "x.exe"},
      {"C:\\dir\\x.exe", "dir/x.exe"},
      {"\\\\server\\share\\x.exe", "server/share/x.exe"},
      {"..\\..\\x.exe", "x.exe"},
      {"dir/", "dir"},
      {"a//b", "a/b"},
      {"..", ""},
      {"./", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entry_target(c.name), c.target) << c.name;
  }
}

class Extract : public ::testing::Test {
 protected:
  void SetUp() override {
    zip = work.path / "update" / "update.zip";
    out = work.path / "update";
    fs::create_directories(out);
  }
  bool extract(const std::vector<ZipEntry>& entries, std::uint64_t max = kMaxExtractedBytes) {
    write_zip(zip, entries);
    return extract_archive(zip, out, max);
  }
  TempDir work;
  fs::path zip, out;
};

TEST_F(Extract, EntriesLandInsideWithTheirContentAndMode) {
  ASSERT_TRUE(extract({{"bin/", "", ZipEntry::directory},
                       {"bin/client.exe", "exe", ZipEntry::file, 0755},
                       {"../../../x.exe", "escaped", ZipEntry::file, 0644},
                       {"/etc/abs.txt", "abs", ZipEntry::file, 0644},
                       {"C:\\win\\d.txt", "drive", ZipEntry::file, 0644},
                       {"deep/er/f.txt", "f", ZipEntry::file, 04777},
                       {"locked.exe", "locked", ZipEntry::file, 0},
                       {"Größe/Ü.txt", "umlaut", ZipEntry::file, 0644}}));
  EXPECT_EQ(tree(work.path),
            (std::vector<std::string>{"update", "update/Größe", "update/Größe/Ü.txt", "update/bin",
                                      "update/bin/client.exe", "update/deep", "update/deep/er",
                                      "update/deep/er/f.txt", "update/etc", "update/etc/abs.txt",
                                      "update/locked.exe", "update/update.zip", "update/win",
                                      "update/win/d.txt", "update/x.exe"}));
  EXPECT_EQ(read_file(out / path_from_utf8("Größe/Ü.txt")), "umlaut");
  EXPECT_EQ(read_file(out / "bin/client.exe"), "exe");
  EXPECT_EQ(read_file(out / "x.exe"), "escaped");
  EXPECT_EQ(read_file(out / "etc/abs.txt"), "abs");
  EXPECT_EQ(read_file(out / "win/d.txt"), "drive");
  EXPECT_FALSE(fs::exists(work.path / "x.exe"));
  EXPECT_FALSE(fs::exists(work.path.parent_path() / "x.exe"));
  // Modes where the system has them.
  if (testing::file_info(out / "x.exe").mode) {
    EXPECT_EQ(testing::file_info(out / "bin/client.exe").mode, 0755u);
    // No set-id bits, no write for others.
    EXPECT_EQ(testing::file_info(out / "deep/er/f.txt").mode, 0755u);
    // Still ours to read for the install.
    EXPECT_EQ(testing::file_info(out / "locked.exe").mode, 0600u);
  }
}

TEST_F(Extract, LinksBecomePlainFiles) {
  fs::create_directories(work.path / "outside");
  ASSERT_TRUE(extract({{"link.exe", "/bin/sh", ZipEntry::symlink, 0777}}));
  EXPECT_FALSE(fs::is_symlink(out / "link.exe"));
  EXPECT_EQ(read_file(out / "link.exe"), "/bin/sh");

  // A link to a directory outside, then a file through it: nothing lands outside.
  EXPECT_FALSE(extract({{"out", (work.path / "outside").string(), ZipEntry::symlink, 0777},
                        {"out/evil.txt", "evil", ZipEntry::file, 0644}}));
  EXPECT_TRUE(fs::is_empty(work.path / "outside"));
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    EXPECT_FALSE(fs::is_symlink(e.symlink_status())) << e.path();
  }
}

TEST_F(Extract, FilesOfTheSameNameAreReplaced) {
  // Also the archive's own name while it is being read: the entries after it still come out.
  write_file(out / "b.txt", "old");
  ASSERT_TRUE(extract({{"b.txt", "new", ZipEntry::file, 0644},
                       {"update.zip", "not the archive any more", ZipEntry::file, 0644},
                       {"after.txt", std::string(100000, 'z'), ZipEntry::file, 0644}}));
  EXPECT_EQ(read_file(out / "b.txt"), "new");
  EXPECT_EQ(read_file(out / "update.zip"), "not the archive any more");
  EXPECT_EQ(read_file(out / "after.txt"), std::string(100000, 'z'));
  EXPECT_EQ(tree(out), (std::vector<std::string>{"after.txt", "b.txt", "update.zip"}));
}

TEST_F(Extract, UnreadableArchivesFail) {
  std::string content(5000, 'c');
  write_zip(zip, {{"client.exe", content, ZipEntry::file, 0755}});
  std::string good = read_file(zip);

  struct {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"not a ZIP", "<html>not found</html>"},
      {"empty file", ""},
      {"cut short", good.substr(0, good.size() / 2)},
      {"central directory cut off", good.substr(0, good.size() - 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(zip, c.bytes);
    EXPECT_FALSE(extract_archive(zip, out));
  }
}

TEST_F(Extract, CrcMismatchFails) {
  // A stored entry keeps its bytes verbatim, so a flipped bit leaves a readable archive that
  // only the CRC can catch; the executable beside it is intact.
  std::string content = "release notes: " + std::string(3000, '.') + " end";
  ZipEntry notes{"readme.txt", content, ZipEntry::file, 0644};
  notes.stored = true;
  write_zip(zip, {{"client.exe", "exe", ZipEntry::file, 0755}, notes});
  std::string bytes = read_file(zip);
  std::size_t at = bytes.find(content);
  ASSERT_NE(at, std::string::npos);
  bytes[at + content.size() / 2] ^= 0x01;
  write_file(zip, bytes);
  EXPECT_FALSE(extract_archive(zip, out));
}

TEST_F(Extract, EncryptedEntryFails) {
  EXPECT_FALSE(extract({{"readme.txt", "plain", ZipEntry::file, 0644},
                        {"client.exe", "secret build", ZipEntry::file, 0755, true}}));
}

TEST_F(Extract, TotalSizeIsCapped) {
  std::vector<ZipEntry> entries = {{"a.bin", std::string(600, 'a'), ZipEntry::file, 0644},
                                   {"b.bin", std::string(600, 'b'), ZipEntry::file, 0644}};
  EXPECT_TRUE(extract(entries, 1200));
  EXPECT_FALSE(extract(entries, 1199));
}

TEST_F(Extract, EntryCountIsCappedBeforeAnythingIsWritten) {
  // Directories and empty files cost as much on disk as any entry, so all of them count.
  auto entries = [](std::uint64_t n) {
    std::vector<ZipEntry> e = {{"client.exe", "exe", ZipEntry::file, 0755},
                               {"d/", "", ZipEntry::directory}};
    for (std::uint64_t i = e.size(); i < n; ++i) {
      e.push_back({"d/" + std::to_string(i), "", ZipEntry::file, 0644});
    }
    return e;
  };
  struct {
    const char* label;
    std::uint64_t entries, cap;
    bool extracts;
  } cases[] = {
      {"at the cap", 3, 3, true},
      {"one over the cap", 4, 3, false},
      {"a directory over the cap", 2, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(out);
    fs::create_directories(out);
    write_zip(zip, entries(c.entries));
    EXPECT_EQ(extract_archive(zip, out, kMaxExtractedBytes, c.cap), c.extracts);
    EXPECT_EQ(tree(out).size(), c.extracts ? c.entries + 1 : 1) << "update.zip and the entries";
  }
  // The default is the built-in cap.
  write_zip(zip, entries(kMaxArchiveEntries + 1));
  EXPECT_FALSE(extract_archive(zip, out));
  EXPECT_EQ(tree(out), std::vector<std::string>{"update.zip"});
}

TEST(FindNewExecutable, TopDownOwnFilesFirst) {
  TempDir d;
  write_file(d.path / "bin" / "client.exe", "b");
  write_file(d.path / "aaa" / "first.exe", "a");
  write_file(d.path / "readme.txt", "r");
  write_file(d.path / "update.zip", "z");
  write_file(d.path / "setup.exe", "s");
  EXPECT_EQ(find_new_executable(d.path), d.path / "setup.exe");

  fs::remove(d.path / "setup.exe");
  // No file of its own: the subdirectories in listing order, each searched whole.
  fs::path expected;
  for (const auto& e : fs::directory_iterator(d.path)) {
    if (e.is_directory()) {
      expected = e.path() / (e.path().filename() == "bin" ? "client.exe" : "first.exe");
      break;
    }
  }
  EXPECT_EQ(find_new_executable(d.path), expected);
}

TEST(FindNewExecutable, AnyCaseAndNothingElse) {
  TempDir d;
  write_file(d.path / "update.zip", "z");
  write_file(d.path / "client.exe.minisig", "s");
  write_file(d.path / "notes.exe.txt", "n");
  fs::create_directories(d.path / "dir.exe");
  EXPECT_EQ(find_new_executable(d.path), std::nullopt);
  write_file(d.path / "sub" / "CLIENT.EXE", "c");
  EXPECT_EQ(find_new_executable(d.path), d.path / "sub" / "CLIENT.EXE");
  write_file(d.path / "Mixed.ExE", "m");
  EXPECT_EQ(find_new_executable(d.path), d.path / "Mixed.ExE");
}

}  // namespace
}  // namespace taluvo
