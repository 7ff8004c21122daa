// What only POSIX systems have: permission bits, symbolic links, pipes and devices; and a file
// held open by a reader, as the shared tests use it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/identity.h"
#include "tests/client/identity_fixture.h"

namespace taluvo {

HeldFile::HeldFile(const std::filesystem::path& p)
    : handle_(open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}

HeldFile::~HeldFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool HeldFile::is_open() const {
  return handle_ >= 0;
}

std::string HeldFile::read_from_start() const {
  char buf[8];
  ssize_t n = pread(static_cast<int>(handle_), buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

const bool kOpenFilesCanBeReplaced = true;

namespace {

TEST_F(IdentityFiles, WritesOwnerOnly) {
  write_text_file(path("name.txt"), "J\xc3\xb6rg");
  put("token.txt", "old-and-longer");
  chmod(path("token.txt").c_str(), 0644);
  write_text_file(path("token.txt"), "abc");
  for (const char* name : {"name.txt", "token.txt"}) {
    struct stat sb {};
    ASSERT_EQ(lstat(path(name).c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u) << name;
  }
}

// Another local user (or a mistake) puts a link where the token goes: the token must not land
// in the link's target, and the target keeps its content and mode.
TEST_F(IdentityFiles, WritingReplacesALinkInsteadOfFollowingIt) {
  put("other.txt", "someone else's file");
  chmod(path("other.txt").c_str(), 0644);
  ASSERT_EQ(symlink(path("other.txt").c_str(), path("token.txt").c_str()), 0);
  write_text_file(path("token.txt"), "secret");
  EXPECT_EQ(get("other.txt"), "someone else's file");
  struct stat sb {};
  ASSERT_EQ(stat(path("other.txt").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0644u);
  ASSERT_EQ(lstat(path("token.txt").c_str(), &sb), 0);
  EXPECT_TRUE(S_ISREG(sb.st_mode));
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  EXPECT_EQ(get("token.txt"), "secret");
}

TEST_F(IdentityFiles, ReadsOnlyRegularFiles) {
  put("real.txt", "Anna");
  ASSERT_EQ(symlink(path("real.txt").c_str(), path("link.txt").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", path("zero.txt").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo.txt").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {"real.txt", "Anna"},
      {"link.txt", std::nullopt},
      {"zero.txt", std::nullopt},
      {"fifo.txt", std::nullopt},  // and no wait for a writer
  };
  for (const auto& c : cases) EXPECT_EQ(read_trimmed_file(path(c.name)), c.value) << c.name;
  EXPECT_EQ(read_trimmed_file("/dev/zero"), std::nullopt);
}

}  // namespace
}  // namespace taluvo
