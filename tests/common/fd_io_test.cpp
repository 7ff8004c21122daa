// The descriptor owner and the file calls the others build on: each descriptor closed exactly
// once, reads to the end across many pieces and stopped on request, new files and directories
// that never take over an existing name.
#include "common/fd_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "tests/common/scratch.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::Scratch;
using testing::write_file;

bool is_open(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

TEST(Fd, EachDescriptorIsClosedOnceByItsLastOwner) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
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
  int other = dup(p[1]);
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
  for (int i = 0; content.size() < 300000; ++i) content += std::to_string(i) + ',';
  write_file(d.path / "big", content);
  write_file(d.path / "empty", "");

  struct {
    const char* label;
    fs::path file;
    std::size_t stop_after;  // pieces accepted before the sink says stop
    bool ok;
    std::string expected;  // or, when stopped, what the pieces taken must begin
  } cases[] = {
      {"larger than one piece", d.path / "big", SIZE_MAX, true, content},
      {"empty", d.path / "empty", SIZE_MAX, true, ""},
      {"the sink stops it", d.path / "big", 1, false, content},
      {"a directory cannot be read", d.path, SIZE_MAX, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fd fd = open_for_reading(c.file);
    ASSERT_TRUE(fd.valid());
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
    ASSERT_TRUE(write_all(f.get(), "abc", 3));
    EXPECT_TRUE(f.close());
  }
  EXPECT_EQ(read_file(fresh), "abc");
  EXPECT_EQ(fs::status(fresh).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  write_file(d.path / "target", "kept");
  fs::create_symlink(d.path / "target", d.path / "link");
  fs::create_symlink(d.path / "nowhere", d.path / "dangling");
  for (const char* name : {"fresh", "link", "dangling"}) {
    EXPECT_FALSE(create_new_file(d.path / name).valid()) << name;
  }
  EXPECT_EQ(read_file(d.path / "target"), "kept");
  EXPECT_FALSE(fs::exists(d.path / "nowhere"));
}

TEST(MakeUniqueDir, NewOwnerOnlyDirectoryEachTime) {
  Scratch d;
  std::set<fs::path> made;
  for (int i = 0; i < 3; ++i) {
    std::optional<fs::path> dir = make_unique_dir((d.path / "update_XXXXXX").string());
    ASSERT_TRUE(dir);
    EXPECT_TRUE(fs::is_directory(*dir));
    EXPECT_EQ(fs::status(*dir).permissions(), fs::perms::owner_all);
    made.insert(*dir);
  }
  EXPECT_EQ(made.size(), 3u);
  EXPECT_FALSE(make_unique_dir((d.path / "missing" / "update_XXXXXX").string()));
  EXPECT_FALSE(make_unique_dir((d.path / "no_template").string()));
}

}  // namespace
}  // namespace taluvo
