// minisign verification against signatures made by the stock tool at run time.
#include <gtest/gtest.h>

#include "tests/update/update_fixture.h"
#include "update/signature.h"

namespace taluvo {
namespace {

using testing::KeyPair;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The trusted comment every signature here is made with; verify expects it unless a case names
// another.
const std::string kComment = release_comment("0.0.15", "linux-x86_64");

class Signature : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = dir.path / "client.exe";
    // 300000 bytes of padding before the tail, so the one-byte change in ChangedFileFails lies far
    // past the start of the file.
    write_file(exe, std::string(300000, 'x') + "new build");
    sign(exe, key, kComment);
    // sign leaves its signature beside the file with a .minisig suffix; each test starts from this
    // one good signature.
    sig = read_file(exe.string() + ".minisig");
  }
  bool verify(const std::string& signature, const std::string& public_key,
              const std::string& comment = kComment) {
    // The comment a caller expects must match the signed one exactly, so cases pass their own to
    // test that.
    return verify_minisign(exe, signature, public_key, comment);
  }
  TempDir dir;
  KeyPair key;
  std::filesystem::path exe;
  std::string sig;
};

TEST_F(Signature, GoodSignatureVerifies) {
  EXPECT_TRUE(verify(sig, key.public_key()));
  EXPECT_TRUE(verify(sig, " " + key.public_key() + "\n"));  // as pasted into a cache variable
}

TEST_F(Signature, AnythingElseFails) {
  KeyPair other;
  std::string legacy_path = (dir.path / "legacy.minisig").string();
  // Written to its own path with the extra flag set, so sig stays as SetUp made it; it feeds the
  // legacy case below.
  sign(exe, key, kComment, true, legacy_path);
  std::string legacy = read_file(legacy_path);

  // The trusted comment changed after signing: the global signature no longer holds.
  std::string forged = sig;
  // 6 is the length of "0.0.15", which the signature text holds in its trusted comment line.
  forged.replace(forged.find("0.0.15"), 6, "0.0.16");
  std::string forged_platform = sig;
  // 12 is the length of "linux-x86_64".
  forged_platform.replace(forged_platform.find("linux-x86_64"), 12, "windows-x86_64");

  std::string by_other_path = (dir.path / "other.minisig").string();
  // Another key pair's signature over the same file and comment, also written aside.
  sign(exe, other, kComment, false, by_other_path);

  struct {
    const char* label;
    std::string signature, public_key, comment;
  } cases[] = {
      {"another version named", sig, key.public_key(), release_comment("0.0.16", "linux-x86_64")},
      {"forged trusted comment", forged, key.public_key(),
       release_comment("0.0.16", "linux-x86_64")},
      {"another platform named", sig, key.public_key(),
       release_comment("0.0.15", "windows-x86_64")},
      {"forged platform", forged_platform, key.public_key(),
       release_comment("0.0.15", "windows-x86_64")},
      {"the version alone named", sig, key.public_key(), "taluvo version 0.0.15"},
      {"signed by another key", read_file(by_other_path), key.public_key(), kComment},
      {"checked against another key", sig, other.public_key(), kComment},
      {"legacy, not prehashed", legacy, key.public_key(), kComment},
      {"empty key", sig, "", kComment},
      {"garbage key", sig, "RWQnotakey", kComment},
      {"empty signature", "", key.public_key(), kComment},
      {"signature lines missing", sig.substr(0, sig.find("trusted comment")), key.public_key(),
       kComment},
      {"extra line", sig + "more\n", key.public_key(), kComment},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE tags any failure with the case's label; every case must be rejected.
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(verify(c.signature, c.public_key, c.comment));
  }
}

TEST_F(Signature, ChangedFileFails) {
  // One byte near the end: the whole file is hashed, not a prefix.
  std::string content = read_file(exe);
  // Only the last byte changes; the length stays at 300009.
  content.back() = 'X';
  write_file(exe, content);
  EXPECT_FALSE(verify(sig, key.public_key()));
  // With the file gone, verification must also fail.
  std::filesystem::remove(exe);
  EXPECT_FALSE(verify(sig, key.public_key()));
}

}  // namespace
}  // namespace taluvo
