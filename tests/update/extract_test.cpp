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

std::string little_endian(std::uint64_t v, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i, v >>= 8) s += static_cast<char>(v & 0xff);
  return s;
}

std::string end_record(std::uint64_t entries, std::uint64_t bytes, std::uint64_t offset,
                       std::string_view comment = "") {
  return std::string("PK\x05\x06", 4) + little_endian(0, 4) + little_endian(entries, 2) +
         little_endian(entries, 2) + little_endian(bytes, 4) + little_endian(offset, 4) +
         little_endian(comment.size(), 2) + std::string(comment);
}

std::string zip64_record(std::uint64_t entries, std::uint64_t bytes, std::uint64_t offset) {
  return std::string("PK\x06\x06", 4) + little_endian(44, 8) + little_endian(45, 2) +
         little_endian(45, 2) + little_endian(0, 8) + little_endian(entries, 8) +
         little_endian(entries, 8) + little_endian(bytes, 8) + little_endian(offset, 8);
}

std::string zip64_locator(std::uint64_t record_at) {
  return std::string("PK\x06\x07", 4) + little_endian(0, 4) + little_endian(record_at, 8) +
         little_endian(1, 4);
}

TEST(DirectoryClaim, TheLargestClaimOfAnyEndRecord) {
  const std::string zip64_end =
      zip64_locator(100) + end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "comment");
  struct {
    const char* label;
    std::string tail;
    std::uint64_t tail_offset;
    std::optional<DirectoryClaim> claim;
  } cases[] = {
      {"an end record", "entries" + end_record(2, 100, 7), 0, DirectoryClaim{2, 100}},
      {"with a comment", end_record(2, 100, 0, "notes PK\x05 PK"), 0, DirectoryClaim{2, 100}},
      {"a modest record ending the comment of a large one",
       end_record(9000, 50, 0, end_record(3, 2000000, 0)), 0, DirectoryClaim{9000, 2000000}},
      {"the signature inside compressed data before the record",
       "data " + std::string("PK\x05\x06", 4) + std::string(18, '\xff') + " " +
           end_record(2, 100, 0),
       0, DirectoryClaim{2, 100}},
      {"a record whose comment would reach past the file",
       end_record(2, 100, 0, "ab").substr(0, 23), 0, std::nullopt},
      {"0xFFFF and 0xFFFFFFFF without a ZIP64 record", end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
       0, DirectoryClaim{0xFFFF, 0xFFFFFFFF}},
      {"ZIP64", std::string(100, 'x') + zip64_record(200000, 9000000, 0) + zip64_end, 0,
       DirectoryClaim{200000, 9000000}},
      {"ZIP64 in a tail starting further in", zip64_record(200000, 9000000, 0) + zip64_end, 100,
       DirectoryClaim{200000, 9000000}},
      {"ZIP64 beside a 16-bit field that counts",
       zip64_record(3, 500, 0) + zip64_locator(0) + end_record(70, 0xFFFFFFFF, 0), 0,
       DirectoryClaim{70, 500}},
      {"ZIP64 record before the tail", zip64_record(3, 500, 0) + zip64_end, 101, std::nullopt},
      {"ZIP64 record overlapping its locator", std::string(120, 'x') + zip64_end, 0, std::nullopt},
      {"ZIP64 locator pointing at other bytes", std::string(200, 'x') + zip64_end, 0, std::nullopt},
      {"record cut short", end_record(2, 100, 0).substr(0, 21), 0, std::nullopt},
      {"no record", "<html>not found</html>", 0, std::nullopt},
      {"nothing", "", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(directory_claim(c.tail, c.tail_offset), c.claim);
  }
}

// `n` empty stored entries, written byte by byte so that the end record can count them as
// libzip would not: `counted` in the 16-bit field, or in a ZIP64 record. The first entry has a
// comment of `comment_bytes`.
std::string empty_entries(std::uint64_t n, std::uint64_t counted, bool zip64,
                          std::size_t comment_bytes = 0) {
  std::string local, central;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::string name = std::to_string(i);
    std::string comment(i == 0 ? comment_bytes : 0, 'c');
    std::string fields = little_endian(20, 2) + little_endian(0, 4) + little_endian(0x210000, 4) +
                         little_endian(0, 12) + little_endian(name.size(), 2) + little_endian(0, 2);
    central += std::string("PK\x01\x02", 4) + little_endian(20, 2) + fields +
               little_endian(comment.size(), 2) + little_endian(0, 8) +
               little_endian(local.size(), 4) + name + comment;
    local += std::string("PK\x03\x04", 4) + fields + name;
  }
  std::string archive = local + central;
  if (zip64) {
    return archive + zip64_record(counted, central.size(), local.size()) +
           zip64_locator(archive.size()) + end_record(0xFFFF, central.size(), local.size());
  }
  return archive + end_record(counted, central.size(), local.size());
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

TEST_F(Extract, EndRecordsAreCheckedBeforeLibzipReadsTheDirectory) {
  // libzip reads every entry the directory holds, whatever the end record counts, so the
  // directory's size is capped with the count.
  constexpr std::uint64_t kMany = 200000;
  struct {
    const char* label;
    std::uint64_t entries, counted;
    bool zip64;
    std::size_t comment_bytes;
    std::uint64_t cap;
    bool extracts;
  } cases[] = {
      {"three entries at the cap", 3, 3, false, 0, 3, true},
      {"three entries in ZIP64 at the cap", 3, 3, true, 0, 3, true},
      {"a directory as large as one entry may take", 1, 1, false, kMaxDirectoryBytesPerEntry - 47,
       1, true},
      {"a directory one byte larger", 1, 1, false, kMaxDirectoryBytesPerEntry - 46, 1, false},
      {"200,000 entries counted modulo 65536", kMany, kMany % 65536, false, 0, kMaxArchiveEntries,
       false},
      {"200,000 entries in ZIP64", kMany, kMany, true, 0, kMaxArchiveEntries, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(out);
    fs::create_directories(out);
    write_file(zip, empty_entries(c.entries, c.counted, c.zip64, c.comment_bytes));
    EXPECT_EQ(extract_archive(zip, out, kMaxExtractedBytes, c.cap), c.extracts);
    EXPECT_EQ(tree(out).size(), c.extracts ? c.entries + 1 : 1) << "update.zip and the entries";
  }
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
