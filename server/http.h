#pragma once
// HTTP as the web port speaks it, without sockets: the request head a browser sends for the
// page and for the upgrade to a WebSocket, where a request goes, and the answers' heads.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace taluvo::server {

// The longest request head taken; a longer one is answered 431.
inline constexpr std::size_t kMaxRequestHead = 8 * 1024;

struct HttpRequest {
  std::string method;
  std::string target;                                        // as sent, query string and all
  int minor_version = 1;                                     // HTTP/1.x
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  // The first header of that name (case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Where the head ends (just past its blank line) within `buffer`, or none while incomplete.
std::optional<std::size_t> request_head_end(std::string_view buffer);

enum class HeadError { None, Malformed, Version };
// Parses a whole head (request line and headers, blank line optional).
std::optional<HttpRequest> parse_request_head(std::string_view head, HeadError& error);

// The path of the target without its query string.
std::string_view target_path(std::string_view target);

bool equal_ignoring_case(std::string_view a, std::string_view b);
// Whether `token` is in a comma-separated header list, ignoring case and blanks.
bool header_has_token(std::string_view list, std::string_view token);
// A browser's Origin names the host the request went to: "scheme://host[:port]" must match the
// Host header, ignoring case.
bool origin_matches_host(std::string_view origin, std::string_view host);

// What to do with a request: the path the page's WebSocket connects to is /taluvo.
struct WebAnswer {
  enum class Kind { File, Upgrade, Error };
  Kind kind = Kind::Error;
  int status = 404;
  std::string file;        // File: the name in the page directory
  bool head_only = false;  // File: HEAD, the headers without the body
  std::string accept;      // Upgrade: the Sec-WebSocket-Accept
};
WebAnswer answer_request(const HttpRequest& request);

// A whole response head (ending in its blank line) with the headers every answer carries.
// `extra` holds further header lines, each ending in CRLF.
std::string response_head(int status, std::string_view type, std::size_t length,
                          std::string_view extra = {}, std::string_view cache = "no-cache");
// A small complete error response, with any headers that status needs.
std::string error_response(int status);
// The 101 that switches to the WebSocket.
std::string upgrade_response(std::string_view accept);

}  // namespace taluvo::server
