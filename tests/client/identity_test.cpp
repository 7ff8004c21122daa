#include "client/identity.h"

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

TEST_F(IdentityFiles, WritesExactlyAndTokenOwnerOnly) {
  write_text_file(path("name.txt"), "J\xc3\xb6rg", false);
  EXPECT_EQ(get("name.txt"), "J\xc3\xb6rg");
  put("token.txt", "old-and-longer");
  chmod(path("token.txt").c_str(), 0644);
  write_text_file(path("token.txt"), "abc", true);
  EXPECT_EQ(get("token.txt"), "abc");
  struct stat sb {};
  ASSERT_EQ(stat(path("token.txt").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  write_text_file(path("no/such/dir/x.txt"), "x", true);  // swallowed
}

TEST_F(IdentityFiles, NamedFilesLiveInTheWorkingDirectory) {
  fs::path old = fs::current_path();
  fs::current_path(dir_);
  save_name("Anna");
  save_token("t0k");
  EXPECT_EQ(load_saved_name(), "Anna");
  EXPECT_EQ(load_saved_token(), "t0k");
  fs::current_path(old);
  EXPECT_EQ(get("player_name.txt"), "Anna");
  EXPECT_EQ(get("player_token.txt"), "t0k");
}

}  // namespace
}  // namespace taluvo
