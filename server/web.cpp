/*
 * Provides the byte-level pieces of the web port: SHA-1 and base64 for the WebSocket handshake, an
 * HTTP/1.x request-head reader and parser, the choice of answer for a request, response heads, and
 * WebSocket frame encoding and decoding. A request passes through request_head_end,
 * parse_request_head and answer_request, which decides between a page file, an error status and an
 * upgrade that the response builders then turn into bytes. FrameDecoder keeps its state between
 * feed calls, so a frame may arrive split at any byte; start_frame and end_frame run from feed and
 * track the message being assembled against the size cap.
 */
#include "server/web.h"

#include <algorithm>
#include <cstring>

namespace taluvo::server {

// ---- hashing and encoding ----

namespace {

// Called with n of 1, 5 and 30.
std::uint32_t rotl(std::uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// Mixes one 64-byte block into the five state words: the block's 16 big-endian words are stretched
// to 80, then 80 steps in four stages of 20, each stage with its own mixing function and constant,
// and the results are added onto the state.
void sha1_block(std::uint32_t h[5], const std::uint8_t* block) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
           std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
  }
  for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

// Index is a 6-bit value: 0 is 'A', 63 is '/'.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kBase64; -1 for anything else, '=' included, which base64_decode handles on its own.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// ASCII only and unaffected by the locale.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Different lengths never match; otherwise byte by byte with ASCII case folded.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// Strips only spaces and tabs, the whitespace HTTP allows around header values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// RFC 7230's token characters, which header names and methods are made of.
bool is_token(std::string_view s) {
  // An empty method or header name is refused here.
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

// Any status not listed gets the generic reason "Error".
const char* reason(int status) {
  switch (status) {
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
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

// Hashes the whole 64-byte blocks straight from the input, then builds the padded tail in a
// 128-byte buffer and writes the five state words out big-endian.
std::array<std::uint8_t, 20> sha1(std::string_view data) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t whole = data.size() / 64 * 64;
  for (std::size_t at = 0; at < whole; at += 64) sha1_block(h, bytes + at);
  // The tail, a 1 bit, zeros and the length in bits fill one or two last blocks.
  std::uint8_t tail[128] = {};
  std::size_t rest = data.size() - whole;
  std::memcpy(tail, bytes + whole, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the 8-byte length need 9 bytes: 55 leftover bytes fit in one block (55 + 9 =
  // 64), while 56 spill into a second.
  std::size_t blocks = rest + 1 + 8 <= 64 ? 1 : 2;
  std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  // The bit count goes big-endian into the last 8 bytes of the last tail block.
  for (int i = 0; i < 8; ++i)
    tail[blocks * 64 - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  for (std::size_t b = 0; b < blocks; ++b) sha1_block(h, tail + 64 * b);
  std::array<std::uint8_t, 20> out{};
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
  }
  return out;
}

// Each 3 bytes become 4 characters; a short last group is padded, so 2 bytes give 3 digits and one
// '=', and 1 byte gives 2 digits and "==".
std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16;
    if (i + 1 < bytes.size()) v |= std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8;
    if (i + 2 < bytes.size()) v |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kBase64[v & 63] : '=';
  }
  return out;
}

// Strict: the length must be a multiple of 4, '=' may stand only in the third or fourth place of
// the last group, and no digit may follow it. A last group with two '=' yields one byte, with one
// '=' two.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      // Padding still shifts v, so the remaining bytes sit where a full group would put them.
      if (c == '=' && last && j >= 2) {
        ++pad;
        v <<= 6;
        continue;
      }
      int d = base64_value(c);
      // pad > 0 refuses a digit after '=', as in a last group of digit, digit, '=', digit.
      if (d < 0 || pad > 0) return std::nullopt;
      v = v << 6 | static_cast<std::uint32_t>(d);
    }
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>(v >> 8);
    if (pad < 1) out += static_cast<char>(v);
  }
  return out;
}

// Appends the fixed GUID of the WebSocket handshake to the key, hashes with SHA-1 and
// base64-encodes the 20 bytes, giving 28 characters that end in one '='.
std::string websocket_accept(std::string_view key) {
  std::string text(key);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<std::uint8_t, 20> digest = sha1(text);
  return base64_encode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// ---- HTTP ----

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  // The first header with that name wins, compared without case; later duplicates are not seen
  // here.
  for (const auto& [n, v] : headers) {
    if (equal_ignoring_case(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

// Returns the offset just past the blank line that ends the head, or nullopt while it is
// incomplete. For "GET / HTTP/1.1\r\n\r\n" the first LF is at 15 and is followed by CR LF, giving
// 18: the whole buffer. LF LF is accepted too.
std::optional<std::size_t> request_head_end(std::string_view buffer) {
  // Bare LF line ends are taken too, as HTTP allows of a lenient reader.
  for (std::size_t at = buffer.find('\n'); at != std::string_view::npos;
       at = buffer.find('\n', at + 1)) {
    if (at + 1 < buffer.size() && buffer[at + 1] == '\n') return at + 2;
    if (at + 2 < buffer.size() && buffer[at + 1] == '\r' && buffer[at + 2] == '\n') return at + 3;
  }
  return std::nullopt;
}

std::optional<HttpRequest> parse_request_head(std::string_view head, HeadError& error) {
  // error stays Malformed on every failure except an unsupported version, and becomes None only on
  // success.
  error = HeadError::Malformed;
  HttpRequest r;
  bool first = true;
  while (!head.empty()) {
    std::size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    // A last line with no LF is taken whole.
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The blank line ends the head and anything after it is ignored; a blank first line fails.
    if (line.empty()) {
      if (first) return std::nullopt;
      break;
    }
    if (first) {
      first = false;
      std::size_t sp1 = line.find(' ');
      std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      // Exactly two spaces, so three parts: "GET  / HTTP/1.1" with a double space fails because a
      // third space follows sp2.
      if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
        return std::nullopt;
      }
      std::string_view method = line.substr(0, sp1);
      std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      std::string_view version = line.substr(sp2 + 1);
      if (!is_token(method) || target.empty()) return std::nullopt;
      // No spaces, other control characters or DEL in the target.
      if (!std::all_of(target.begin(), target.end(),
                       [](char c) { return c > ' ' && c != '\x7f'; })) {
        return std::nullopt;
      }
      // Anything not shaped HTTP/digit.digit is malformed, such as "HTTP/1.10"; a well-shaped
      // other version, such as HTTP/2.0 or HTTP/1.2, reports HeadError::Version instead.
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
      // 0 or 1; answer_request refuses the WebSocket upgrade over 1.0.
      r.minor_version = version[7] - '0';
      continue;
    }
    std::size_t colon = line.find(':');
    // The name must sit right against the colon: "Host : x" fails, since a space is not a token
    // character.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return std::nullopt;
    std::string_view value = trim(line.substr(colon + 1));
    // A control byte other than tab, or DEL, in a value rejects the whole head.
    if (std::any_of(value.begin(), value.end(),
                    [](char c) { return (c >= 0 && c < ' ' && c != '\t') || c == '\x7f'; })) {
      return std::nullopt;
    }
    // Order and duplicates are kept.
    r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  // Empty input never saw a request line.
  if (first) return std::nullopt;
  error = HeadError::None;
  return r;
}

// Cuts at the first '?': "/healthz?x=1" gives "/healthz".
std::string_view target_path(std::string_view target) {
  return target.substr(0, target.find('?'));
}

// Maps a target to a file name, or nullopt: "/" gives taluvo.html and "/app.js?v=2" gives app.js.
// A leading dot is refused, as is any character other than letters, digits, '.', '_' and '-'. '/'
// is among the refused, so no subdirectory or parent path can be named.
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
    // The first matching suffix wins; the name must be longer than the suffix, so a file named
    // just ".js" is served as octet-stream.
    if (file_name.size() > ext.size() && file_name.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

// Splits a comma list and compares each trimmed item without case: "keep-alive, Upgrade" holds
// "upgrade". Items must match whole, so "upgraded" does not.
bool header_has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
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

// Checks in order: Origin against Host, then the WebSocket path, then method and file. A GET of
// /taluvo over HTTP/1.1 with Upgrade: websocket, Connection: Upgrade, version 13 and a key that
// decodes to 16 bytes gives Upgrade with status 101; the same request without
// Sec-WebSocket-Version gives 426.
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
  if (target_path(request.target) == "/taluvo") {
    // HEAD is refused here too: this path serves only the upgrade.
    if (!get) {
      a.status = 405;
      return a;
    }
    std::optional<std::string_view> upgrade = request.header("Upgrade");
    std::optional<std::string_view> connection = request.header("Connection");
    std::optional<std::string_view> key = request.header("Sec-WebSocket-Key");
    // A missing or wrong handshake header is 400; only a missing or different version is 426,
    // which error_response pairs with the version it accepts.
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
    // The key must decode to 16 bytes, that is, 24 characters ending in "=="; the accept value is
    // then hashed from the trimmed key as sent.
    std::optional<std::string> nonce = base64_decode(trim(*key));
    if (!nonce || nonce->size() != 16) {
      a.status = 400;
      return a;
    }
    a.kind = WebAnswer::Kind::Upgrade;
    a.status = 101;
    a.accept = websocket_accept(trim(*key));
    return a;
  }
  if (!get && !head) {
    a.status = 405;
    return a;
  }
  // Any other path must name a page file; the caller looks up the file itself.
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

// Each head built here closes the connection and carries the same caching and isolation headers;
// `extra`, whole lines each ending in CRLF, goes before the blank line.
std::string response_head(int status, std::string_view type, std::size_t length,
                          std::string_view extra) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  out += "Content-Type: ";
  out += type;
  out += "\r\nContent-Length: " + std::to_string(length) +
         "\r\n"
         "Cache-Control: no-cache\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Cross-Origin-Opener-Policy: same-origin\r\n"
         "Cross-Origin-Embedder-Policy: require-corp\r\n"
         "Connection: close\r\n";
  out += extra;
  out += "\r\n";
  return out;
}

std::string error_response(int status) {
  // The body repeats the status line's words, so a 404 has "404 Not Found\n", 14 bytes.
  std::string body = std::to_string(status) + " " + reason(status) + "\n";
  std::string extra;
  if (status == 405) extra = "Allow: GET, HEAD\r\n";
  if (status == 426) extra = "Sec-WebSocket-Version: 13\r\n";
  return response_head(status, "text/plain; charset=utf-8", body.size(), extra) + body;
}

std::string upgrade_response(std::string_view accept) {
  // No Content-Length, since what follows on the connection is WebSocket frames.
  std::string out =
      "HTTP/1.1 101 Switching Protocols\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Accept: ";
  out += accept;
  out += "\r\n\r\n";
  return out;
}

// ---- WebSocket frames ----

std::size_t websocket_frame_cap(std::size_t max_line) {
  // Twice the longest line, but at least 4096: a max_line of 1000 gives 4096, and 4096 gives 8192.
  return std::max<std::size_t>(4096, max_line * 2);
}

// FIN is always set and no mask is added, as for frames a server sends; a length of 300 gives the
// opcode byte, 126, then 0x01 0x2C.
std::string frame_header(Opcode opcode, std::size_t length) {
  std::string h;
  h += static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode));
  if (length < 126) {
    h += static_cast<char>(length);
  } else if (length <= 0xFFFF) {
    h += static_cast<char>(126);
    h += static_cast<char>(length >> 8);
    h += static_cast<char>(length);
  } else {
    h += static_cast<char>(127);
    for (int i = 7; i >= 0; --i)
      h += static_cast<char>(static_cast<std::uint64_t>(length) >> (8 * i));
  }
  return h;
}

std::string encode_frame(Opcode opcode, std::string_view payload) {
  return frame_header(opcode, payload.size()) + std::string(payload);
}

std::string close_frame(std::uint16_t code) {
  // The code goes big-endian into a two-byte payload, for four bytes in all.
  char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code)};
  return encode_frame(Opcode::Close, std::string_view(payload, 2));
}

// Consumes bytes until they run out or the decoder stops, returning how many it used. Header bytes
// gather in head_ across calls; payload bytes are unmasked into out.data for data frames, or into
// control_ for control frames.
std::size_t FrameDecoder::feed(std::string_view in, Result& out) {
  std::size_t pos = 0;
  while (pos < in.size() && !stopped()) {
    if (in_payload_) {
      // left_ is 64-bit, so take the smaller of it and what is here before narrowing.
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, in.size() - pos));
      std::string& to = (static_cast<std::uint8_t>(opcode_) & 8) ? control_ : out.data;
      for (std::size_t i = 0; i < n; ++i) {
        // The 4-byte mask key repeats; offset_ carries the position across calls.
        to += static_cast<char>(in[pos + i] ^ mask_[(offset_ + i) & 3]);
      }
      pos += n;
      left_ -= n;
      offset_ += n;
      if (left_ == 0) end_frame(out);
      continue;
    }
    head_[head_have_++] = static_cast<std::uint8_t>(in[pos++]);
    if (head_have_ < 2) continue;
    std::uint8_t b0 = head_[0], b1 = head_[1];
    std::uint8_t len7 = b1 & 0x7F;
    // Header size: 2 bytes, then 2 or 8 more for an extended length, plus the 4-byte mask key,
    // which every frame from the peer must carry; len7 126 gives 8.
    std::size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + 4;
    // Checked once, as soon as two bytes are in, so a bad frame fails before its length bytes
    // arrive.
    if (head_have_ == 2) {
      // What the first two bytes already tell.
      std::uint8_t op = b0 & 0x0F;
      bool control = (op & 8) != 0;
      bool known = op <= 2 || (op >= 8 && op <= 10);
      // Refused: reserved bits set, an unmasked frame, an opcode the protocol does not define, or
      // a control frame that is fragmented or longer than 125 bytes.
      if ((b0 & 0x70) != 0 || (b1 & 0x80) == 0 || !known ||
          (control && ((b0 & 0x80) == 0 || len7 > 125))) {
        fault_ = kCloseProtocolError;
        break;
      }
    }
    if (head_have_ < need) continue;
    start_frame(out);
  }
  return pos;
}

// Reads the header gathered in head_ and arms the payload state; head_have_ is reset so the next
// header starts fresh.
void FrameDecoder::start_frame(Result& out) {
  fin_ = (head_[0] & 0x80) != 0;
  opcode_ = static_cast<Opcode>(head_[0] & 0x0F);
  std::uint8_t len7 = head_[1] & 0x7F;
  std::size_t at = 2;
  std::uint64_t length = len7;
  if (len7 >= 126) {
    int bytes = len7 == 126 ? 2 : 8;
    length = 0;
    for (int i = 0; i < bytes; ++i) length = length << 8 | head_[at++];
    // A 64-bit length with its top bit set is a protocol error.
    if (length >> 63) {
      fault_ = kCloseProtocolError;
      return;
    }
  }
  std::memcpy(mask_, head_ + at, 4);
  head_have_ = 0;
  bool control = (static_cast<std::uint8_t>(opcode_) & 8) != 0;
  // Control frames may come between fragments and leave the message state alone.
  if (!control) {
    // A continuation needs an unfinished message; a new data frame must not start while one is
    // unfinished.
    if (opcode_ == Opcode::Continuation) {
      if (!in_message_) {
        fault_ = kCloseProtocolError;
        return;
      }
    } else {
      if (in_message_) {
        fault_ = kCloseProtocolError;
        return;
      }
      message_ = 0;
    }
    // The first test keeps the sum from overflowing; the second caps the whole message: with a cap
    // of 8192, fragments of 5000 and 4000 fail on the second.
    if (length > cap_ || message_ + length > cap_) {
      fault_ = kCloseTooBig;
      return;
    }
    message_ += length;
    // message_ is reset in end_frame once the final fragment's payload is in.
    in_message_ = !fin_;
  }
  in_payload_ = true;
  left_ = length;
  offset_ = 0;
  control_.clear();
  // An empty frame ends at once; otherwise feed ends it when left_ reaches 0.
  if (left_ == 0) end_frame(out);
}

// Pings and pongs are handed out with their payloads; a close records its code, if it has one, and
// marks the decoder closed; a final data frame resets the message size.
void FrameDecoder::end_frame(Result& out) {
  in_payload_ = false;
  if (opcode_ == Opcode::Ping || opcode_ == Opcode::Pong) {
    out.controls.push_back({opcode_, std::move(control_)});
    control_.clear();
  } else if (opcode_ == Opcode::Close) {
    // A one-byte close payload cannot hold a code.
    if (control_.size() == 1) {
      fault_ = kCloseProtocolError;
      return;
    }
    // An empty close leaves close_code_ unset; the WebSocket transport then answers with
    // kCloseNormal.
    if (control_.size() >= 2) {
      close_code_ = static_cast<std::uint16_t>(static_cast<std::uint8_t>(control_[0]) << 8 |
                                               static_cast<std::uint8_t>(control_[1]));
    }
    closed_ = true;
  } else if (fin_) {
    message_ = 0;
  }
}

}  // namespace taluvo::server
