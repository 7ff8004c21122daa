#include "client/identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "tests/client/identity_fixture.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;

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
  EXPECT_EQ(read_trimmed_file(utf8_of(dir_)), std::nullopt);  // a directory cannot be read
}

// A program that holds the token open (a virus scanner, an editor) while it is replaced keeps
// reading the old content: the old file is replaced, never truncated in place, so a crash
// mid-write cannot leave an empty token either. Where the system refuses to replace a file that
// is open, the file keeps its old content whole and no copy of the new one is left beside it;
// once the reader is gone, the next write goes through.
TEST_F(IdentityFiles, ReplacesAFileHeldOpenByAnotherReader) {
  put("token.txt", "old");
  {
    HeldFile held(file("token.txt"));
    ASSERT_TRUE(held.is_open());
    write_text_file(path("token.txt"), "new");
    EXPECT_EQ(held.read_from_start(), "old");
  }
  std::string after = get("token.txt");
  if (kOpenFilesCanBeReplaced) {
    EXPECT_EQ(after, "new");
  } else {
    EXPECT_TRUE(after == "old" || after == "new") << after;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  write_text_file(path("token.txt"), "newer");
  EXPECT_EQ(get("token.txt"), "newer");
}

TEST_F(IdentityFiles, WritesExactly) {
  write_text_file(path("name.txt"), "J\xc3\xb6rg");
  EXPECT_EQ(get("name.txt"), "J\xc3\xb6rg");
  put("token.txt", "old-and-longer");
  write_text_file(path("token.txt"), "abc");
  EXPECT_EQ(get("token.txt"), "abc");
  write_text_file(path("J\xc3\xb6rg.txt"), "x");
  EXPECT_EQ(read_trimmed_file(path("J\xc3\xb6rg.txt")), "x");
  write_text_file(path("no/such/dir/x.txt"), "x");  // swallowed
  // Nothing but the three files is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

TEST_F(IdentityFiles, ReadsOnlySmallFiles) {
  put("limit.txt", std::string(kMaxIdentityFileBytes, 'a'));
  put("over.txt", std::string(kMaxIdentityFileBytes + 1, 'a'));
  EXPECT_EQ(read_trimmed_file(path("limit.txt")), std::string(kMaxIdentityFileBytes, 'a'));
  EXPECT_EQ(read_trimmed_file(path("over.txt")), std::nullopt);
}

// The working directory's name is any UTF-8 text, as a user's folder on Windows may be.
TEST_F(IdentityFiles, NamedFilesLiveInTheWorkingDirectory) {
  fs::path old = fs::current_path();
  const std::string sub = "Spiele J\xc3\xb6rg \xe2\x82\xac";
  fs::create_directory(file(sub));
  fs::current_path(file(sub));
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
  EXPECT_EQ(get(sub + "/player_name.txt"), "Anna");
  EXPECT_EQ(get(sub + "/player_token.txt"), "t0k");
}

}  // namespace
}  // namespace taluvo
