#pragma once
// The browser's page as the web port serves it: which request names a file of the page's
// folder, the file's type and headers, and a cache that keeps a file's bytes (and their gzip
// form) while its size and modification time stay the same, so a crowd fetching the page costs
// one read and one compression of each file. Each form has a strong ETag, and a revisit that
// names it gets 304 without a body. Files with a content hash in their name are cached by
// browsers for a year; everything else is checked on every visit.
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

// Whether the name carries a content hash ("taluvo.3f9a1c0d.wasm"): such a file never changes.
bool content_hashed(std::string_view file_name);

// Whether an Accept-Encoding header's value allows gzip.
bool accepts_gzip(std::string_view accept_encoding);

// The largest file served; the page's own files are a few megabytes.
inline constexpr std::size_t kMaxPageFile = 32u << 20;

struct PageRequest {
  bool head_only = false;          // HEAD: the headers without the body
  bool gzip = false;               // the client takes gzip
  std::string_view if_none_match;  // the header's value, if it came
};

struct PageAnswer {
  // 200, 304 when the client's copy is current, 404 when there is no such file, 500 when it
  // cannot be served.
  int status = 404;
  std::shared_ptr<const std::string> head;  // the response head, for 200 and 304
  std::shared_ptr<const std::string> body;  // for 200 without head_only
  bool gzip = false;                        // the body is the gzip form
};

class PageFiles {
 public:
  // `dir` empty: no files at all.
  explicit PageFiles(std::filesystem::path dir, std::size_t max_cached = 4 * kMaxPageFile);

  // The answer for the file `name` (as page_file() gives it). Only regular files directly in
  // the folder are served, never through a link.
  PageAnswer get(const std::string& name, const PageRequest& request = {});

  // Bytes held by the cache.
  std::size_t cached_bytes() const { return cached_bytes_; }
  // Files read from the disk so far, and gzip forms made.
  std::uint64_t reads() const { return reads_; }
  std::uint64_t compressions() const { return compressions_; }

 private:
  struct Stamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type mtime;
    bool operator==(const Stamp&) const = default;
  };
  struct Form {
    std::shared_ptr<const std::string> body;
    std::string etag;
    std::shared_ptr<const std::string> head;
    std::shared_ptr<const std::string> not_modified;
    bool gzip = false;
  };
  struct Entry {
    Stamp stamp;
    std::string digest;  // what both forms' tags are made of
    Form plain;
    std::optional<Form> packed;  // the gzip form, made when first asked for
    std::size_t bytes() const;
  };
  std::optional<Stamp> stamp_of(const std::filesystem::path& path) const;
  Form form(const std::string& name, std::shared_ptr<const std::string> body, std::string etag,
            bool gzip) const;
  Form packed_form(const std::string& name, const Entry& e);
  void hold(const std::string& name, std::size_t bytes);
  void forget(std::unordered_map<std::string, Entry>::iterator it);

  std::filesystem::path dir_;
  std::size_t max_cached_;
  std::unordered_map<std::string, Entry> cache_;
  std::size_t cached_bytes_ = 0;
  std::uint64_t reads_ = 0;
  std::uint64_t compressions_ = 0;
};

}  // namespace taluvo::server
