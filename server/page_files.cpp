/*
 * Serves the page's files from one folder through an in-memory cache. `page_file` turns a request
 * target into a plain file name. `PageFiles::get` compares the file's size and modification time
 * with the cached entry, and reads it again when they differ. Each entry keeps a plain form and,
 * from the first gzip request on, a packed one. Each form holds prebuilt 200 and 304 heads and an
 * ETag from the content digest. `hold` keeps the cached bytes within `max_cached_` by dropping
 * every entry but the current file's.
 */
#include "server/page_files.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "common/fd_io.h"
#include "server/digest_sys.h"
#include "server/http.h"

namespace taluvo::server {

// Only "/" or one name of letters, digits, '.', '_' and '-' maps to a file. A second slash is
// refused, so no subfolder or parent is reachable. A leading dot is refused too, which rules out
// ".." and hidden names. "/" gives the page itself.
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

// The first suffix that matches wins; a name that is only the suffix, such as ".js", gets the
// default type.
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

namespace {

// What a file's tags are made of: the first 128 bits of its SHA-256, in hex.
std::string digest_of(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest = sys::sha256(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // 16 of the 32 digest bytes, two hex digits each, make a 32-character tag.
  for (std::size_t i = 0; i < 16; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::optional<std::string> gzip(std::string_view bytes) {
  z_stream z{};
  // 15 bits of window and 16 more: a gzip wrapper rather than zlib's.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  // `deflateBound` sizes the output so that one `Z_FINISH` call can finish; anything but
  // `Z_STREAM_END` counts as failure, and the stream is ended either way.
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// Formats that are compressed already gain nothing from gzip.
bool worth_packing(std::string_view name) {
  return !name.ends_with(".png") && !name.ends_with(".ico") && !name.ends_with(".gz");
}

// Items are split on commas with spaces and tabs trimmed, and "*" matches any tag. A weak prefix
// is compared as written, so W/"x" does not match "x".
bool tag_listed(std::string_view list, std::string_view tag) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == tag || item == "*") return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool content_hashed(std::string_view name) {
  // stem.HASH.ext, the hash at least eight lowercase hex digits.
  std::size_t last = name.rfind('.');
  // Neither dot may be the name's first character. "app.0123abcd.js" passes with hash "0123abcd";
  // "app.js" has only one dot and fails.
  if (last == std::string_view::npos || last == 0) return false;
  std::size_t before = name.rfind('.', last - 1);
  if (before == std::string_view::npos || before == 0) return false;
  std::string_view hash = name.substr(before + 1, last - before - 1);
  return hash.size() >= 8 && std::all_of(hash.begin(), hash.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The first item naming gzip (any case) or "*" decides. "br, gzip;q=0" gives false, because the
// weight "0" holds nothing but '0' and '.'. "gzip;q=0.8" gives true.
bool accepts_gzip(std::string_view value) {
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    std::size_t semi = item.find(';');
    std::string_view coding = item.substr(0, semi);
    while (!coding.empty() && coding.front() == ' ') coding.remove_prefix(1);
    while (!coding.empty() && coding.back() == ' ') coding.remove_suffix(1);
    if (equal_ignoring_case(coding, "gzip") || coding == "*") {
      // Refused only with a weight of zero ("q=0", "q=0.000").
      std::string_view params = semi == std::string_view::npos ? "" : item.substr(semi + 1);
      std::size_t q = params.find("q=");
      if (q == std::string_view::npos) return true;
      std::string_view weight = params.substr(q + 2);
      weight = weight.substr(0, weight.find_first_of(" \t;"));
      return weight.empty() || weight.find_first_not_of("0.") != std::string_view::npos;
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

PageFiles::PageFiles(std::filesystem::path dir, std::size_t max_cached)
    : dir_(std::move(dir)), max_cached_(max_cached) {}

std::optional<PageFiles::Stamp> PageFiles::stamp_of(const std::filesystem::path& path) const {
  std::error_code ec;
  // `symlink_status` describes the link itself, so a link, even to a file, is refused; a missing
  // file or any error also gives nullopt.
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

// The 304 head carries the same ETag, Vary and Cache-Control but no encoding or length.
// Content-hashed names are cached for 31536000 seconds (365 days) as immutable; others must be
// revalidated each time.
PageFiles::Form PageFiles::form(const std::string& name, std::shared_ptr<const std::string> body,
                                std::string etag, bool gzip) const {
  Form f;
  std::string_view cache =
      content_hashed(name) ? "public, max-age=31536000, immutable" : "no-cache";
  std::string extra = "ETag: " + etag + "\r\nVary: Accept-Encoding\r\n";
  f.not_modified = std::make_shared<const std::string>(response_head(304, {}, 0, extra, cache));
  if (gzip) extra += "Content-Encoding: gzip\r\n";
  f.head = std::make_shared<const std::string>(
      response_head(200, content_type(name), body->size(), extra, cache));
  f.body = std::move(body);
  f.etag = std::move(etag);
  f.gzip = gzip;
  return f;
}

// The gzip form: from NAME.gz beside the file when it is newer than the file, else made now.
// Where gzip saves nothing, the plain form serves for both.
PageFiles::Form PageFiles::packed_form(const std::string& name, const Entry& e) {
  if (!worth_packing(name)) return e.plain;
  std::optional<std::string> packed;
  std::filesystem::path beside = dir_ / (name + ".gz");
  // A .gz beside the file is used only when it is at least as new as the file; otherwise gzip runs
  // here, counted in `compressions_`.
  if (std::optional<Stamp> gz = stamp_of(beside); gz && gz->mtime >= e.stamp.mtime) {
    packed = read_small_file(beside.string(), kMaxPageFile);
  }
  if (!packed) {
    ++compressions_;
    packed = gzip(*e.plain.body);
  }
  // When compression fails or saves nothing, the plain form becomes the packed one, so later gzip
  // requests reuse it without compressing again. `Entry::bytes` does not count it a second time,
  // since its gzip flag is false. A real gzip form is charged to the cache and tagged with "-gz",
  // so the two forms never share an ETag.
  if (!packed || packed->size() >= e.plain.body->size()) return e.plain;
  hold(name, packed->size());
  return form(name, std::make_shared<const std::string>(std::move(*packed)),
              "\"" + e.digest + "-gz\"", true);
}

std::size_t PageFiles::Entry::bytes() const {
  return plain.body->size() + (packed && packed->gzip ? packed->body->size() : 0);
}

// A folder larger than the cache keeps the file at hand: the others are read again.
void PageFiles::hold(const std::string& name, std::size_t bytes) {
  // When the new bytes would overflow, every other entry is dropped and the total is recounted
  // from what is left. The new bytes are then added even if they alone exceed `max_cached_`.
  if (cached_bytes_ + bytes > max_cached_) {
    std::erase_if(cache_, [&](const auto& entry) { return entry.first != name; });
    cached_bytes_ = 0;
    for (const auto& [n, entry] : cache_) cached_bytes_ += entry.bytes();
  }
  cached_bytes_ += bytes;
}

// Keeps `cached_bytes_` in step with the entries when one is replaced or its file is gone.
void PageFiles::forget(std::unordered_map<std::string, Entry>::iterator it) {
  cached_bytes_ -= it->second.bytes();
  cache_.erase(it);
}

PageAnswer PageFiles::get(const std::string& name, const PageRequest& request) {
  PageAnswer a;
  // With no folder the answer stays default-constructed.
  if (dir_.empty()) return a;
  std::filesystem::path path = dir_ / name;
  std::optional<Stamp> stamp = stamp_of(path);
  auto it = cache_.find(name);
  // A file that is gone, or is now a link, also loses its cache entry, so its old bytes are never
  // served.
  if (!stamp) {
    if (it != cache_.end()) forget(it);
    return a;
  }
  // A file over the size cap gets 500 before any read.
  if (stamp->size > kMaxPageFile) {
    a.status = 500;
    return a;
  }
  // The cached bytes are reused only while both size and modification time match the stored stamp.
  if (it == cache_.end() || it->second.stamp != *stamp) {
    // Read whole, never through a link; the content read is the file's as of now.
    std::optional<std::string> bytes = read_small_file(path.string(), kMaxPageFile);
    ++reads_;
    if (!bytes) {
      // A failed read of a file that still exists is a server error; one that vanished meanwhile
      // gives 404.
      a.status = stamp_of(path) ? 500 : 404;
      return a;
    }
    if (it != cache_.end()) forget(it);
    hold(name, bytes->size());
    Entry e;
    // The size is the one actually read, with the earlier time, so a write during the read makes
    // the next stamp differ and the file is read again.
    e.stamp = Stamp{bytes->size(), stamp->mtime};
    e.digest = digest_of(*bytes);
    e.plain = form(name, std::make_shared<const std::string>(std::move(*bytes)),
                   "\"" + e.digest + "\"", false);
    it = cache_.emplace(name, std::move(e)).first;
  }
  Entry& e = it->second;
  // The packed form is made at most once per cached entry, on the first request that accepts gzip.
  if (request.gzip && !e.packed) e.packed = packed_form(name, e);
  const Form& f = request.gzip ? *e.packed : e.plain;
  a.gzip = f.gzip;
  // The tag is checked against the form being served, so a client holding the plain tag gets a
  // full gzip answer, and the reverse.
  if (!request.if_none_match.empty() && tag_listed(request.if_none_match, f.etag)) {
    a.status = 304;
    a.head = f.not_modified;
    return a;
  }
  a.status = 200;
  a.head = f.head;
  // A HEAD request gets the same head, Content-Length included, but no body.
  if (!request.head_only) a.body = f.body;
  return a;
}

}  // namespace taluvo::server
