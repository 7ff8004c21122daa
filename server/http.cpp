/*
 * Parses and answers HTTP/1.x request heads without touching sockets. A caller finds the end of
 * the head with request_head_end, then parses it with parse_request_head, which tells a malformed
 * head from an unsupported version. answer_request routes the result, and the reply is built with
 * response_head, error_response or upgrade_response. Any request whose Origin does not match its
 * Host gets 403. /taluvo accepts only a well-formed WebSocket upgrade, and other GET or HEAD
 * targets go through page_file.
 */
#include "server/http.h"

#include <algorithm>
#include <cstring>

#include "server/page_files.h"
#include "server/websocket.h"

namespace taluvo::server {
namespace {

// Folds only ASCII letters, so it does not depend on the locale.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// RFC 7230's token characters, which header names and methods are made of.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

// Gives the reason phrase for each status this file produces; any other status gets "Error".
const char* reason(int status) {
  switch (status) {
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 426:
      return "Upgrade Required";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// Scans in order and returns the first match, so later duplicates of a header are ignored.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equal_ignoring_case(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::optional<std::size_t> request_head_end(std::string_view buffer) {
  // Bare LF line ends are taken too, as HTTP allows of a lenient reader.
  for (std::size_t at = buffer.find('\n'); at != std::string_view::npos;
       at = buffer.find('\n', at + 1)) {
    // Example: for "GET / HTTP/1.1\r\n\r\n" the first LF is at 15, and bytes 16 and 17 are CR and
    // LF, so the result is 18, the whole buffer. A head whose last LF has not arrived yet stays
    // incomplete.
    if (at + 1 < buffer.size() && buffer[at + 1] == '\n') return at + 2;
    if (at + 2 < buffer.size() && buffer[at + 1] == '\r' && buffer[at + 2] == '\n') return at + 3;
  }
  return std::nullopt;
}

std::optional<HttpRequest> parse_request_head(std::string_view head, HeadError& error) {
  // Every early return reports Malformed unless the version check overrides it. Only the success
  // path clears the error.
  error = HeadError::Malformed;
  HttpRequest r;
  bool first = true;
  while (!head.empty()) {
    std::size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    // A last line without a newline is taken whole and empties the input.
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      // A blank first line is malformed. A blank line after the headers ends the head, and
      // anything after it is ignored.
      if (first) return std::nullopt;
      break;
    }
    if (first) {
      first = false;
      std::size_t sp1 = line.find(' ');
      std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      // Exactly two spaces are allowed. "GET  / HTTP/1.1" passes this check but leaves an empty
      // target, which is rejected just below.
      if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
        return std::nullopt;
      }
      std::string_view method = line.substr(0, sp1);
      std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      std::string_view version = line.substr(sp2 + 1);
      if (!is_token(method) || target.empty()) return std::nullopt;
      if (!std::all_of(target.begin(), target.end(),
                       [](char c) { return c > ' ' && c != '\x7f'; })) {
        return std::nullopt;
      }
      // Anything not shaped like HTTP/d.d is malformed. A well-formed but unsupported version,
      // such as HTTP/2.0 or HTTP/1.2, is reported as Version instead.
      if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
          version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9') {
        return std::nullopt;
      }
      if (version[5] != '1' || (version[7] != '0' && version[7] != '1')) {
        error = HeadError::Version;
        return std::nullopt;
      }
      r.method = std::string(method);
      r.target = std::string(target);
      r.minor_version = version[7] - '0';
      continue;
    }
    std::size_t colon = line.find(':');
    // The header name runs up to the first colon. A name containing a space, as in "Host :" or a
    // folded continuation line, is not a token and is rejected.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return std::nullopt;
    std::string_view value = trim(line.substr(colon + 1));
    // The value may not hold control characters other than tab, or DEL. Bytes from 0x80 up pass
    // whether char is signed or not.
    if (std::any_of(value.begin(), value.end(),
                    [](char c) { return (c >= 0 && c < ' ' && c != '\t') || c == '\x7f'; })) {
      return std::nullopt;
    }
    r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  // Reached only with empty input.
  if (first) return std::nullopt;
  error = HeadError::None;
  return r;
}

std::string_view target_path(std::string_view target) {
  // "/a?b" gives "/a". A target without '?' is returned whole.
  return target.substr(0, target.find('?'));
}

bool header_has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    // Example: the list "keep-alive, Upgrade" contains the token "upgrade".
    if (equal_ignoring_case(trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool origin_matches_host(std::string_view origin, std::string_view host) {
  std::size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos || host.empty()) return false;
  std::string_view authority = origin.substr(scheme + 3);
  if (authority.empty() || authority.find('/') != std::string_view::npos) return false;
  return equal_ignoring_case(authority, host);
}

WebAnswer answer_request(const HttpRequest& request) {
  WebAnswer a;
  a.kind = WebAnswer::Kind::Error;
  // A page elsewhere must not reach the table or the files through the visitor's browser.
  if (std::optional<std::string_view> origin = request.header("Origin")) {
    std::optional<std::string_view> host = request.header("Host");
    if (!host || !origin_matches_host(*origin, *host)) {
      a.status = 403;
      return a;
    }
  }
  bool get = request.method == "GET";
  bool head = request.method == "HEAD";
  // Routing ignores the query string, so "/taluvo?x" still reaches the upgrade.
  if (target_path(request.target) == "/taluvo") {
    if (!get) {
      a.status = 405;
      return a;
    }
    std::optional<std::string_view> upgrade = request.header("Upgrade");
    std::optional<std::string_view> connection = request.header("Connection");
    std::optional<std::string_view> key = request.header("Sec-WebSocket-Key");
    // An HTTP/1.0 request cannot upgrade and gets 400.
    if (request.minor_version < 1 || !upgrade || !header_has_token(*upgrade, "websocket") ||
        !connection || !header_has_token(*connection, "upgrade") || !key) {
      a.status = 400;
      return a;
    }
    std::optional<std::string_view> version = request.header("Sec-WebSocket-Version");
    if (!version || trim(*version) != "13") {
      a.status = 426;
      return a;
    }
    std::optional<std::string> nonce = base64_decode(trim(*key));
    // The key must decode to 16 bytes.
    if (!nonce || nonce->size() != 16) {
      a.status = 400;
      return a;
    }
    a.kind = WebAnswer::Kind::Upgrade;
    a.status = 101;
    // The accept value is derived from the trimmed key text, not from its decoded bytes.
    a.accept = websocket_accept(trim(*key));
    return a;
  }
  if (!get && !head) {
    a.status = 405;
    return a;
  }
  // page_file receives the full target, query included. When it finds nothing, the answer is 404.
  std::optional<std::string> file = page_file(request.target);
  if (!file) {
    a.status = 404;
    return a;
  }
  a.kind = WebAnswer::Kind::File;
  a.status = 200;
  a.file = std::move(*file);
  a.head_only = head;
  return a;
}

std::string response_head(int status, std::string_view type, std::size_t length,
                          std::string_view extra, std::string_view cache) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  // A 304 carries no body, so it gets no Content-Type or Content-Length.
  if (status != 304) {
    out += "Content-Type: ";
    out += type;
    out += "\r\nContent-Length: " + std::to_string(length) + "\r\n";
  }
  out += "Cache-Control: ";
  out += cache;
  out +=
      "\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Connection: close\r\n";
  out += extra;
  out += "\r\n";
  return out;
}

std::string error_response(int status) {
  // Example: a 404 gets the body "404 Not Found\n", 14 bytes long.
  std::string body = std::to_string(status) + " " + reason(status) + "\n";
  std::string extra;
  // 405 lists the allowed methods, and 426 names the supported WebSocket version.
  if (status == 405) extra = "Allow: GET, HEAD\r\n";
  if (status == 426) extra = "Sec-WebSocket-Version: 13\r\n";
  return response_head(status, "text/plain; charset=utf-8", body.size(), extra) + body;
}

std::string upgrade_response(std::string_view accept) {
  // Built apart from response_head because the 101 must not say Connection: close; the socket
  // stays open for the WebSocket.
  std::string out =
      "HTTP/1.1 101 Switching Protocols\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Accept: ";
  out += accept;
  out += "\r\n\r\n";
  return out;
}

}  // namespace taluvo::server
