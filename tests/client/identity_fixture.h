#pragma once
// A scratch directory for the name and token file tests, with paths as the client passes them:
// UTF-8 text.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "common/fd_io.h"
#include "common/utf8_path.h"

namespace taluvo {

// A file opened for reading, as another program would open it, until this ends; per platform
// (identity_posix_test.cpp, identity_win_test.cpp).
class HeldFile {
 public:
  explicit HeldFile(const std::filesystem::path& p);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool is_open() const;
  std::string read_from_start() const;  // a few bytes, read once

 private:
  std::intptr_t handle_;  // descriptor or handle
};

// Whether a file held open by a reader can be replaced (POSIX); otherwise the system may refuse
// while the reader holds it (Windows).
extern const bool kOpenFilesCanBeReplaced;

class IdentityFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<std::filesystem::path> dir =
        make_unique_dir(utf8_of(std::filesystem::temp_directory_path() / "taluvo_identity_XXXXXX"));
    ASSERT_TRUE(dir);
    dir_ = *dir;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path file(const std::string& name) const { return dir_ / path_from_utf8(name); }
  std::string path(const std::string& name) const { return utf8_of(file(name)); }
  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(file(name), std::ios::binary) << bytes;
  }
  std::string get(const std::string& name) {
    std::ifstream in(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path dir_;
};

}  // namespace taluvo
