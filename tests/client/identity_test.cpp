#include "client/identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace taluvo {
namespace {

namespace fs = std::filesystem;

class IdentityFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/taluvo_identity_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  void put(const char* name, const std::string& bytes) {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string get(const char* name) {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

TEST_F(IdentityFiles, ReadingRules) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> value;
  } cases[] = {
      {"blanks and line end", "  Anna \r\n", "Anna"},
      {"two lines", "Anna\nBen\n", "Anna\nBen"},
      {"only blanks", " \t\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"byte-order mark stays",
       "\xef\xbb\xbf"
       "Anna",
       "\xef\xbb\xbf"
       "Anna"},
      {"no-break spaces trimmed", "\xc2\xa0J\xc3\xb6rg\xc2\xa0", "J\xc3\xb6rg"},
      {"long name unchanged", std::string(30, 'x'), std::string(30, 'x')},
      {"invalid utf-8 dropped", "An\xffna", "Anna"},
  };
  for (const auto& c : cases) {
    put("f.txt", c.bytes);
    EXPECT_EQ(read_trimmed_file(path("f.txt")), c.value) << c.name;
  }
  EXPECT_EQ(read_trimmed_file(path("missing.txt")), std::nullopt);
  EXPECT_EQ(read_trimmed_file(dir_.string()), std::nullopt);  // a directory cannot be read
}

TEST_F(IdentityFiles, WritesExactlyAndOwnerOnly) {
  write_text_file(path("name.txt"), "J\xc3\xb6rg");
  EXPECT_EQ(get("name.txt"), "J\xc3\xb6rg");
  put("token.txt", "old-and-longer");
  chmod(path("token.txt").c_str(), 0644);
  write_text_file(path("token.txt"), "abc");
  EXPECT_EQ(get("token.txt"), "abc");
  for (const char* name : {"name.txt", "token.txt"}) {
    struct stat sb {};
    ASSERT_EQ(lstat(path(name).c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u) << name;
  }
  write_text_file(path("no/such/dir/x.txt"), "x");  // swallowed
  // Nothing but the two files is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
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

// The old file is replaced, never truncated in place: whoever opened it before keeps reading
// the old content, and a crash mid-write cannot leave an empty token.
TEST_F(IdentityFiles, ReplacesInOneStep) {
  put("token.txt", "old");
  int held = open(path("token.txt").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  write_text_file(path("token.txt"), "new");
  char buf[8] = {};
  EXPECT_EQ(pread(held, buf, sizeof buf, 0), 3);
  EXPECT_EQ(std::string(buf), "old");
  close(held);
  EXPECT_EQ(get("token.txt"), "new");
}

TEST_F(IdentityFiles, ReadsOnlySmallRegularFiles) {
  put("real.txt", "Anna");
  ASSERT_EQ(symlink(path("real.txt").c_str(), path("link.txt").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", path("zero.txt").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo.txt").c_str(), 0600), 0);
  put("limit.txt", std::string(kMaxIdentityFileBytes, 'a'));
  put("over.txt", std::string(kMaxIdentityFileBytes + 1, 'a'));
  struct Case {
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {"real.txt", "Anna"},
      {"link.txt", std::nullopt},
      {"zero.txt", std::nullopt},
      {"fifo.txt", std::nullopt},  // and no wait for a writer
      {"limit.txt", std::string(kMaxIdentityFileBytes, 'a')},
      {"over.txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_trimmed_file(path(c.name)), c.value) << c.name;
  EXPECT_EQ(read_trimmed_file("/dev/zero"), std::nullopt);
}

TEST_F(IdentityFiles, NamedFilesLiveInTheWorkingDirectory) {
  fs::path old = fs::current_path();
  fs::current_path(dir_);
  save_name("Anna");
  save_token("t0k");
  EXPECT_EQ(load_saved_name(), "Anna");
  EXPECT_EQ(load_saved_token(), "t0k");
  save_token(std::string(kMaxSavedToken + 1, 'x'));  // a server's oversized token is not kept
  EXPECT_EQ(load_saved_token(), "t0k");
  save_token(std::string(kMaxSavedToken, 'y'));
  EXPECT_EQ(load_saved_token(), std::string(kMaxSavedToken, 'y'));
  save_token("t0k");
  fs::current_path(old);
  EXPECT_EQ(get("player_name.txt"), "Anna");
  EXPECT_EQ(get("player_token.txt"), "t0k");
}

}  // namespace
}  // namespace taluvo
