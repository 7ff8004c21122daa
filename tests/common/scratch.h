#pragma once
// A scratch directory per test and whole-file helpers for the process and file tests.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace taluvo::testing {

struct Scratch {
  std::filesystem::path path;
  Scratch() {
    std::random_device random;
    for (int i = 0; i < 100 && path.empty(); ++i) {
      auto candidate = std::filesystem::temp_directory_path() /
                       ("taluvo_common_" + std::to_string(random() % 1000000000));
      if (std::filesystem::create_directory(candidate)) path = candidate;
    }
    if (path.empty()) throw std::runtime_error("no scratch directory");
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// `mode` is applied as far as the system has mode bits (on Windows: read-only or not).
inline void write_file(const std::filesystem::path& p, const std::string& bytes,
                       unsigned mode = 0644) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  std::filesystem::permissions(p, static_cast<std::filesystem::perms>(mode));
}

}  // namespace taluvo::testing
