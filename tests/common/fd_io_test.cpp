// The descriptor owner and the file calls the others build on: each descriptor closed exactly
// once, reads to the end across many pieces and stopped on request, new files and directories
// that never take over an existing name and only their owner may use, files replaced in one step
// under any UTF-8 name, and copies and renames that leave nothing half done.
#include "common/fd_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "common/utf8_path.h"
#include "tests/common/platform.h"
#include "tests/common/scratch.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;
using testing::is_open;
using testing::make_symlink;
using testing::owner_only;
using testing::read_file;
using testing::Scratch;
using testing::write_file;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(utf8_of(entry.path().filename()));
  return names;
}

TEST(Fd, EachDescriptorIsClosedOnceByItsLastOwner) {
  int p[2];
  ASSERT_TRUE(testing::make_pipe(p));
  {
    Fd first(p[0]);
    Fd second(std::move(first));
    EXPECT_FALSE(first.valid());
    Fd third;
    third = std::move(second);
    EXPECT_EQ(third.get(), p[0]);
    EXPECT_TRUE(is_open(p[0]));
  }
  EXPECT_FALSE(is_open(p[0]));

  // Taking another descriptor closes the one held; a released one stays open.
  Fd owner(p[1]);
  int other = testing::duplicate(p[1]);
  owner.reset(other);
  EXPECT_FALSE(is_open(p[1]));
  EXPECT_EQ(owner.release(), other);
  EXPECT_FALSE(owner.valid());
  EXPECT_TRUE(is_open(other));

  // close() reports, and a second one has nothing left to close.
  Fd closing(other);
  EXPECT_TRUE(closing.close());
  EXPECT_FALSE(is_open(other));
  EXPECT_FALSE(closing.close());
}

TEST(ReadEachChunk, HandsOverEverythingInOrderOrStops) {
  Scratch d;
  std::string content;
  for (int i = 0; content.size() < 300000; ++i) content += std::to_string(i) + ",\r\n\x1a";
  write_file(d.path / "big", content);
  write_file(d.path / "empty", "");

  struct {
    const char* label;
    fs::path file;
    std::size_t stop_after;  // pieces accepted before the sink says stop
    bool ok;
    std::string expected;  // or, when stopped, what the pieces taken must begin
  } cases[] = {
      {"larger than one piece, line ends and Ctrl-Z kept", d.path / "big", SIZE_MAX, true, content},
      {"empty", d.path / "empty", SIZE_MAX, true, ""},
      {"the sink stops it", d.path / "big", 1, false, content},
      {"a directory cannot be read", d.path, SIZE_MAX, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fd fd = open_for_reading(c.file);
    if (!fd.valid()) {
      // Windows does not open a directory as a file at all.
      EXPECT_FALSE(c.ok);
      continue;
    }
    std::string got;
    std::size_t pieces = 0;
    bool ok = read_each_chunk(fd.get(), [&](const char* data, std::size_t n) {
      if (pieces++ == c.stop_after) return false;
      got.append(data, n);
      return true;
    });
    EXPECT_EQ(ok, c.ok);
    if (c.stop_after == SIZE_MAX) {
      EXPECT_EQ(got, c.expected);
    } else {
      EXPECT_EQ(pieces, c.stop_after + 1);
      EXPECT_FALSE(got.empty());
      EXPECT_LT(got.size(), c.expected.size());
      EXPECT_TRUE(c.expected.starts_with(got));
    }
  }
}

TEST(CreateNewFile, OwnerOnlyAndNeverAnExistingName) {
  Scratch d;
  fs::path fresh = d.path / "fresh";
  {
    Fd f = create_new_file(fresh);
    ASSERT_TRUE(f.valid());
    ASSERT_TRUE(write_all(f.get(), "abc\r\n", 5));
    EXPECT_TRUE(f.close());
  }
  EXPECT_EQ(read_file(fresh), "abc\r\n");
  EXPECT_TRUE(owner_only(fresh));
  EXPECT_FALSE(create_new_file(fresh).valid());
  fs::create_directory(d.path / "dir");
  EXPECT_FALSE(create_new_file(d.path / "dir").valid());
  EXPECT_EQ(read_file(fresh), "abc\r\n");
}

TEST(MakeUniqueDir, NewOwnerOnlyDirectoryEachTime) {
  Scratch d;
  std::set<fs::path> made;
  for (int i = 0; i < 3; ++i) {
    std::optional<fs::path> dir = make_unique_dir(utf8_of(d.path / "update_XXXXXX"));
    ASSERT_TRUE(dir);
    EXPECT_TRUE(fs::is_directory(*dir));
    EXPECT_EQ(dir->parent_path(), d.path);
    EXPECT_TRUE(owner_only(*dir));
    made.insert(*dir);
  }
  EXPECT_EQ(made.size(), 3u);
  EXPECT_FALSE(make_unique_dir(utf8_of(d.path / "missing" / "update_XXXXXX")));
  EXPECT_FALSE(make_unique_dir(utf8_of(d.path / "no_template")));
}

// The token file: whatever the name and the bytes, what was written is what is read, under
// exactly that name, owner-only even where an older file was readable by all.
TEST(ReplaceFile, WritesExactBytesUnderAnyUtf8NameAndOwnerOnly) {
  struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"player_token.txt", "abc"},
      {"J\xc3\xb6rg \xe2\x82\xac.txt", "line\r\nend\n"},      // two- and three-byte characters
      {"\xe5\x90\x8d\xe5\x89\x8d.txt", "\x1a after Ctrl-Z"},  // CJK
      {"\xf0\x9f\x98\x80", std::string("\0\xff\xfe", 3)},     // outside the BMP: a UTF-16 pair
      {"empty.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch d;
    std::string path = utf8_of(d.path) + "/" + c.name;
    write_file(path_from_utf8(path), "old content, open to all", 0644);
    ASSERT_TRUE(replace_file(path, c.content));
    EXPECT_EQ(read_small_file(path, 1024), c.content);
    EXPECT_EQ(names_in(d.path), std::set<std::string>{c.name});  // no temporary left behind
    EXPECT_TRUE(owner_only(path_from_utf8(path)));
    ASSERT_TRUE(replace_file(path, "second"));
    EXPECT_EQ(read_small_file(path, 1024), "second");
    EXPECT_TRUE(remove_file(path));
    EXPECT_TRUE(names_in(d.path).empty());
    EXPECT_FALSE(remove_file(path));
  }
}

TEST(ReplaceFile, FailureLeavesTheNameAsItWas) {
  Scratch d;
  fs::create_directory(d.path / "dir");
  write_file(d.path / "dir" / "inside", "kept");
  // A directory is never replaced, and a missing folder has nowhere for the temporary.
  EXPECT_FALSE(replace_file(utf8_of(d.path / "dir"), "new"));
  EXPECT_FALSE(replace_file(utf8_of(d.path / "missing" / "file"), "new"));
  EXPECT_EQ(read_file(d.path / "dir" / "inside"), "kept");
  EXPECT_EQ(names_in(d.path), std::set<std::string>{"dir"});
}

TEST(ReadSmallFile, OnlyWholeSmallRegularFiles) {
  Scratch d;
  write_file(d.path / "ten", "0123456789");
  fs::create_directory(d.path / "dir");
  struct {
    const char* label;
    std::string path;
    std::size_t max_bytes;
    std::optional<std::string> content;
  } cases[] = {
      {"exactly the cap", utf8_of(d.path / "ten"), 10, "0123456789"},
      {"one byte over the cap", utf8_of(d.path / "ten"), 9, std::nullopt},
      {"missing", utf8_of(d.path / "missing"), 100, std::nullopt},
      {"a directory", utf8_of(d.path / "dir"), 100, std::nullopt},
      {"a device", testing::kNullDevice, 100, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_small_file(c.path, c.max_bytes), c.content) << c.label;
}

// A pipe under the name could hold the reader for ever or feed it without end.
TEST(ReadSmallFile, RefusesANamedPipe) {
  Scratch d;
  std::optional<std::string> got = "not read";
  EXPECT_TRUE(testing::with_named_pipe(
      d.path, [&](const std::string& name) { got = read_small_file(name, 100); }));
  EXPECT_EQ(got, std::nullopt);
}

// A link planted under a name the program writes or reads is never followed: not created
// through, not read, and replaced or removed itself.
TEST(FileLinks, AreNeverFollowed) {
  Scratch d;
  fs::path target = d.path / "target";
  write_file(target, "kept");
  if (!make_symlink(target, d.path / "link"))
    GTEST_SKIP() << "this system makes no symbolic links (wine answers success, makes none)";
  ASSERT_TRUE(make_symlink(d.path / "nowhere", d.path / "dangling"));

  EXPECT_FALSE(create_new_file(d.path / "link").valid());
  EXPECT_FALSE(create_new_file(d.path / "dangling").valid());
  EXPECT_FALSE(fs::exists(d.path / "nowhere"));
  EXPECT_EQ(read_small_file(utf8_of(d.path / "link"), 100), std::nullopt);

  ASSERT_TRUE(replace_file(utf8_of(d.path / "link"), "new"));
  EXPECT_FALSE(fs::is_symlink(d.path / "link"));
  EXPECT_EQ(read_file(d.path / "link"), "new");
  EXPECT_TRUE(remove_file(utf8_of(d.path / "dangling")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(d.path / "dangling")));
  EXPECT_EQ(read_file(target), "kept");
}

TEST(WriteCopy, ContentAndTimesFlushedUnderANewNameOrNothing) {
  Scratch d;
  fs::path source = d.path / "source.exe";
  std::string content(200000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  write_file(source, content);
  auto old_time = fs::last_write_time(source) - std::chrono::hours(30);
  fs::last_write_time(source, old_time);

  std::optional<fs::path> copy = write_copy(source, 0755, utf8_of(d.path / ".source.new-XXXXXX"));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->parent_path(), d.path);
  EXPECT_TRUE(utf8_of(copy->filename()).starts_with(".source.new-"));
  EXPECT_NE(utf8_of(copy->filename()), ".source.new-XXXXXX");
  EXPECT_EQ(read_file(*copy), content);
  EXPECT_EQ(fs::last_write_time(*copy), old_time);
  EXPECT_TRUE(testing::copy_access(*copy, 0755));

  // Nothing to copy, or nowhere to put it: no name is left behind.
  std::set<std::string> before = names_in(d.path);
  EXPECT_FALSE(write_copy(d.path / "missing", 0755, utf8_of(d.path / "x-XXXXXX")));
  EXPECT_FALSE(write_copy(d.path, 0755, utf8_of(d.path / "x-XXXXXX")));
  EXPECT_FALSE(write_copy(source, 0755, utf8_of(d.path / "missing" / "x-XXXXXX")));
  EXPECT_EQ(names_in(d.path), before);
}

TEST(RenameKeepingBackup, NewFileInPlaceBackupDroppedOrNothingChanged) {
  struct {
    const char* label;
    bool to_exists;
    bool stale_backup;
    bool from_exists;
    bool ok;
  } cases[] = {
      {"over an old file", true, false, true, true},
      {"an old backup is dropped first", true, true, true, true},
      {"to a new name", false, false, true, true},
      {"nothing to move: the old file stays", true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Scratch d;
    fs::path from = d.path / ".taluvo.new", to = d.path / "taluvo", backup = d.path / "taluvo.bak";
    if (c.from_exists) write_file(from, "new build");
    if (c.to_exists) write_file(to, "old build");
    if (c.stale_backup) write_file(backup, "older build");
    EXPECT_EQ(rename_keeping_backup(from, to, backup), c.ok);
    EXPECT_EQ(read_file(to), c.ok ? "new build" : "old build");
    EXPECT_FALSE(fs::exists(from));
    EXPECT_FALSE(c.ok && fs::exists(backup));
    std::set<std::string> left = names_in(d.path);
    left.erase("taluvo.bak");  // a failed call may leave an old backup where it was
    EXPECT_EQ(left, std::set<std::string>{"taluvo"});
  }
}

}  // namespace
}  // namespace taluvo
