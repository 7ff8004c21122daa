#pragma once
// HTTPS GET for the update: certificate and host-name checks on, redirects followed (https
// only), a time limit on connecting and on every wait for data, and optionally one on the whole
// transfer.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace taluvo {

struct HttpsOptions {
  std::string ca_file;                   // trusted authorities; empty: the system's
  std::chrono::milliseconds wait{5000};  // for connecting and for each wait for data
  long max_redirects = 5;
  std::chrono::milliseconds total{0};  // for the whole transfer; 0: none
};

// Why a fetch failed, as its `error` gives it: libcurl's own message (which may name the URL or
// the host, nothing secret), "HTTP status N" for a final answer outside 2xx, or a short text of
// ours for a limit of ours or a file we could not use. Never longer than this, and valid UTF-8.
inline constexpr std::size_t kMaxFetchErrorBytes = 256;

// The body of a final answer with a 2xx status, or none on any failure, also when the body
// grows beyond `max_bytes`; on failure `error` says why, on success it is left alone.
std::optional<std::string> fetch_body(const std::string& url, const HttpsOptions& options,
                                      std::size_t max_bytes, std::string& error);

// Streams the body of a 2xx answer into a new file at `path` (which must not exist yet) as it
// arrives. False on any failure, with `error` set, also when the body grows beyond
// `max_bytes`; whatever arrived stays in the file, never more than `max_bytes`.
bool fetch_to_file(const std::string& url, const HttpsOptions& options,
                   const std::filesystem::path& path, std::uint64_t max_bytes, std::string& error);

}  // namespace taluvo
