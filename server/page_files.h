#pragma once
// The browser's page as the web port serves it: which request names a file of the page's
// folder, the file's type and headers, and a cache that keeps a file's bytes while its size and
// modification time stay the same, so a crowd fetching the page costs one read of each file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace taluvo::server {

// The file of the page directory a request target names: "/" is taluvo.html; otherwise one plain
// name of [A-Za-z0-9._-] not starting with '.'. The query string does not count.
std::optional<std::string> page_file(std::string_view target);

std::string_view content_type(std::string_view file_name);

// The largest file served; the page's own files are a few megabytes.
inline constexpr std::size_t kMaxPageFile = 32u << 20;

struct PageAnswer {
  int status = 404;  // 200, or 404 when there is no such file, 500 when it cannot be served
  std::shared_ptr<const std::string> head;  // the response head, for 200
  std::shared_ptr<const std::string> body;  // for 200 without head_only
};

class PageFiles {
 public:
  // `dir` empty: no files at all.
  explicit PageFiles(std::filesystem::path dir, std::size_t max_cached = 4 * kMaxPageFile);

  // The answer for the file `name` (as page_file() gives it). Only regular files directly in
  // the folder are served, never through a link.
  PageAnswer get(const std::string& name, bool head_only);

  // Bytes held by the cache.
  std::size_t cached_bytes() const { return cached_bytes_; }
  // Files read from the disk so far.
  std::uint64_t reads() const { return reads_; }

 private:
  struct Stamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type mtime;
    bool operator==(const Stamp&) const = default;
  };
  struct Entry {
    Stamp stamp;
    std::shared_ptr<const std::string> head;
    std::shared_ptr<const std::string> body;
  };
  std::optional<Stamp> stamp_of(const std::filesystem::path& path) const;

  std::filesystem::path dir_;
  std::size_t max_cached_;
  std::unordered_map<std::string, Entry> cache_;
  std::size_t cached_bytes_ = 0;
  std::uint64_t reads_ = 0;
};

}  // namespace taluvo::server
