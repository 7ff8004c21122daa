// Files on Windows, where a name is UTF-16: one that is not UTF-8 fails cleanly instead of
// naming something else.
#include <gtest/gtest.h>

#include "common/fd_io.h"
#include "common/utf8_path.h"
#include "tests/common/scratch.h"

namespace taluvo {
namespace {

namespace fs = std::filesystem;
using testing::Scratch;

TEST(Utf8Names, InvalidOnesFailAndCreateNothing) {
  Scratch d;
  std::string base = utf8_of(d.path) + "\\";
  const std::string names[] = {"bad\xff", "\xc3(", "cut\xe2\x82", std::string("nul\0x", 5)};
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_FALSE(replace_file(base + name, "x"));
    EXPECT_EQ(read_small_file(base + name, 10), std::nullopt);
    EXPECT_FALSE(remove_file(base + name));
    EXPECT_EQ(make_unique_dir(base + name + "XXXXXX"), std::nullopt);
    EXPECT_EQ(write_copy(d.path / "missing", 0755, base + name + "XXXXXX"), std::nullopt);
  }
  EXPECT_TRUE(fs::is_empty(d.path));
}

}  // namespace
}  // namespace taluvo
