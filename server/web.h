#pragma once
// The web side of the server without sockets: the HTTP request head a browser sends for the page
// and for the upgrade to a WebSocket, the answers, the WebSocket frames both ways, and the
// SHA-1 and base64 the handshake needs. Plain functions over bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace taluvo::server {

// ---- hashing and encoding ----

std::array<std::uint8_t, 20> sha1(std::string_view data);
std::string base64_encode(std::string_view bytes);
// Padded standard base64 only; none for anything else.
std::optional<std::string> base64_decode(std::string_view text);
// The Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string websocket_accept(std::string_view key);

// ---- HTTP ----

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

// The file of the page directory a request target names: "/" is taluvo.html; otherwise one plain
// name of [A-Za-z0-9._-] not starting with '.'. The query string does not count.
std::optional<std::string> page_file(std::string_view target);
// The path of the target without its query string.
std::string_view target_path(std::string_view target);

std::string_view content_type(std::string_view file_name);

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
                          std::string_view extra = {});
// A small complete error response, with any headers that status needs.
std::string error_response(int status);
// The 101 that switches to the WebSocket.
std::string upgrade_response(std::string_view accept);

// ---- WebSocket frames ----

enum class Opcode : std::uint8_t {
  Continuation = 0,
  Text = 1,
  Binary = 2,
  Close = 8,
  Ping = 9,
  Pong = 10,
};

inline constexpr std::uint16_t kCloseNormal = 1000;
inline constexpr std::uint16_t kCloseGoingAway = 1001;
inline constexpr std::uint16_t kCloseProtocolError = 1002;
inline constexpr std::uint16_t kCloseTooBig = 1009;

// The largest frame and message a peer may send when lines are at most `max_line` bytes.
std::size_t websocket_frame_cap(std::size_t max_line);

// The header of an unmasked, final frame of `length` bytes; `payload` follows it.
std::string frame_header(Opcode opcode, std::size_t length);
std::string encode_frame(Opcode opcode, std::string_view payload);
std::string close_frame(std::uint16_t code);

// Decodes what a client sends, as it arrives in any pieces. Data frames' payloads stream out
// unmasked without being held; control frames are held whole (125 bytes at most). Decoding stops
// for good at a close frame or at the first fault.
class FrameDecoder {
 public:
  struct Control {
    Opcode opcode;
    std::string payload;
  };
  struct Result {
    std::string data;               // the data frames' payload bytes, in order
    std::vector<Control> controls;  // pings and pongs, in order
  };

  explicit FrameDecoder(std::size_t cap) : cap_(cap) {}

  // Decodes `in`, adding to `out`; returns how many bytes it took (less only once stopped).
  std::size_t feed(std::string_view in, Result& out);

  bool stopped() const { return closed_ || fault_ != 0; }
  // 0, or the close code for the fault: 1002 for a broken frame, 1009 for one too big.
  std::uint16_t fault() const { return fault_; }
  // The peer sent a close frame; its code, if it gave one.
  bool closed() const { return closed_; }
  std::optional<std::uint16_t> close_code() const { return close_code_; }

 private:
  void start_frame(Result& out);
  void end_frame(Result& out);

  std::size_t cap_;
  std::uint8_t head_[14] = {};
  std::size_t head_have_ = 0;
  bool in_payload_ = false;
  Opcode opcode_ = Opcode::Continuation;
  bool fin_ = false;
  std::uint8_t mask_[4] = {};
  std::uint64_t left_ = 0;     // payload bytes of this frame still to come
  std::uint64_t offset_ = 0;   // payload bytes of this frame so far, for the mask
  std::string control_;        // a control frame's payload so far
  bool in_message_ = false;    // a fragmented data message is open
  std::uint64_t message_ = 0;  // its bytes so far
  std::uint16_t fault_ = 0;
  bool closed_ = false;
  std::optional<std::uint16_t> close_code_;
};

}  // namespace taluvo::server
