#include "server/page_files.h"

#include <algorithm>
#include <system_error>

#include "common/fd_io.h"
#include "server/http.h"

namespace taluvo::server {

std::optional<std::string> page_file(std::string_view target) {
  std::string_view path = target_path(target);
  if (path.empty() || path.front() != '/') return std::nullopt;
  path.remove_prefix(1);
  if (path.empty()) return std::string("taluvo.html");
  if (path.front() == '.') return std::nullopt;
  bool plain = std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
  if (!plain) return std::nullopt;
  return std::string(path);
}

std::string_view content_type(std::string_view file_name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".data", "application/octet-stream"},
      {".bin", "application/octet-stream"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (file_name.size() > ext.size() && file_name.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

PageFiles::PageFiles(std::filesystem::path dir, std::size_t max_cached)
    : dir_(std::move(dir)), max_cached_(max_cached) {}

std::optional<PageFiles::Stamp> PageFiles::stamp_of(const std::filesystem::path& path) const {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) {
    return std::nullopt;
  }
  Stamp s;
  s.size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  s.mtime = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return s;
}

PageAnswer PageFiles::get(const std::string& name, bool head_only) {
  PageAnswer a;
  if (dir_.empty()) return a;
  std::filesystem::path path = dir_ / name;
  std::optional<Stamp> stamp = stamp_of(path);
  if (!stamp) {
    cache_.erase(name);
    return a;
  }
  if (stamp->size > kMaxPageFile) {
    a.status = 500;
    return a;
  }
  auto it = cache_.find(name);
  if (it == cache_.end() || it->second.stamp != *stamp) {
    // Read whole, never through a link; the content read is the file's as of now.
    std::optional<std::string> bytes = read_small_file(path.string(), kMaxPageFile);
    ++reads_;
    if (!bytes) {
      a.status = stamp_of(path) ? 500 : 404;
      return a;
    }
    if (it != cache_.end()) {
      cached_bytes_ -= it->second.body->size();
      cache_.erase(it);
    }
    // A folder larger than the cache keeps the newest file: the others are read again.
    if (cached_bytes_ + bytes->size() > max_cached_) {
      cache_.clear();
      cached_bytes_ = 0;
    }
    Entry e;
    e.stamp = Stamp{bytes->size(), stamp->mtime};
    e.head =
        std::make_shared<const std::string>(response_head(200, content_type(name), bytes->size()));
    cached_bytes_ += bytes->size();
    e.body = std::make_shared<const std::string>(std::move(*bytes));
    it = cache_.emplace(name, std::move(e)).first;
  }
  a.status = 200;
  a.head = it->second.head;
  if (!head_only) a.body = it->second.body;
  return a;
}

}  // namespace taluvo::server
