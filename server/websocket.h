#pragma once
// The WebSocket protocol without sockets: the handshake's accept key, frames both ways, and the
// rules a peer's frames must keep (masking, fragmentation, control frames, close codes and UTF-8
// in text). Plain functions and one decoder over bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace taluvo::server {

// ---- the handshake (the hash and base64 of a kept library: digest_sys.h) ----

std::array<std::uint8_t, 20> sha1(std::string_view data);
std::string base64_encode(std::string_view bytes);
// Padded standard base64 only; none for anything else.
std::optional<std::string> base64_decode(std::string_view text);
// The Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string websocket_accept(std::string_view key);

// ---- frames ----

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
inline constexpr std::uint16_t kCloseUnsupported = 1003;
inline constexpr std::uint16_t kCloseInvalidData = 1007;
inline constexpr std::uint16_t kCloseTooBig = 1009;

// Whether a peer may send `code` in a close frame: the registered codes an endpoint may send,
// and those for libraries and applications.
bool valid_close_code(std::uint16_t code);

// The largest frame and message a peer may send when lines are at most `max_line` bytes.
std::size_t websocket_frame_cap(std::size_t max_line);

// The header of an unmasked, final frame of `length` bytes; `payload` follows it.
std::string frame_header(Opcode opcode, std::size_t length);
std::string encode_frame(Opcode opcode, std::string_view payload);
std::string close_frame(std::uint16_t code);

// UTF-8 checked as it streams in, in any pieces; a sequence may span pieces.
class Utf8Stream {
 public:
  // How many bytes of `bytes` are valid UTF-8 so far (all of them, or up to the first fault).
  std::size_t feed(std::string_view bytes);
  bool failed() const { return failed_; }
  // Ends on a whole character.
  bool whole() const { return !failed_ && need_ == 0; }
  // Bytes of a character begun but not finished.
  std::size_t open_bytes() const { return open_; }

 private:
  int need_ = 0;  // continuation bytes still to come
  std::size_t open_ = 0;
  std::uint8_t lo_ = 0x80, hi_ = 0xBF;  // the range of the next continuation byte
  bool failed_ = false;
};

// Decodes what a client sends, as it arrives in any pieces. Text frames' payloads stream out
// unmasked without being held; control frames are held whole (125 bytes at most). Decoding stops
// for good at a close frame or at the first fault, whose close code says what was wrong: 1002 a
// broken frame, 1003 a binary one, 1007 text that is not UTF-8, 1009 a message too big.
class FrameDecoder {
 public:
  struct Control {
    Opcode opcode;
    std::string payload;
  };
  struct Result {
    std::string data;               // the text payloads' bytes, in order
    std::vector<Control> controls;  // pings and pongs, in order
  };

  explicit FrameDecoder(std::size_t cap) : cap_(cap) {}

  // Decodes `in`, adding to `out`; returns how many bytes it took (less only once stopped).
  std::size_t feed(std::string_view in, Result& out);

  bool stopped() const { return closed_ || fault_ != 0; }
  // 0, or the close code for the fault.
  std::uint16_t fault() const { return fault_; }
  // The peer sent a close frame; its code, if it gave one.
  bool closed() const { return closed_; }
  std::optional<std::uint16_t> close_code() const { return close_code_; }
  // A fragmented text message has begun and not ended.
  bool in_message() const { return in_message_; }

 private:
  void start_frame(Result& out);
  void end_frame(Result& out);
  void take_text(std::string_view masked, Result& out);
  void fail(std::uint16_t code) { fault_ = code; }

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
  bool in_message_ = false;    // a fragmented text message is open
  std::uint64_t message_ = 0;  // its bytes so far
  Utf8Stream text_;            // the open message's text so far
  std::uint16_t fault_ = 0;
  bool closed_ = false;
  std::optional<std::uint16_t> close_code_;
};

}  // namespace taluvo::server
