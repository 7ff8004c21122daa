/*
 * Builds the handshake's accept value and the server's outgoing frames, and checks and decodes a
 * client's frames as bytes arrive. FrameDecoder::feed gathers each frame head into head_ and
 * checks what its first two bytes tell; start_frame then reads the length and mask and enforces
 * fragmentation and the size cap. Payload bytes go either through take_text, which unmasks them
 * onto out.data and checks them with the message's Utf8Stream, or into control_; end_frame hands
 * over pings and pongs and reads a close. A fault is only recorded by fail, and feed's loop test
 * stops at it.
 */
#include "server/websocket.h"

#include <algorithm>
#include <cstring>

#include "server/digest_sys.h"

namespace taluvo::server {

// ---- the handshake ----

std::array<std::uint8_t, 20> sha1(std::string_view data) {
  return sys::sha1(data);
}

std::string base64_encode(std::string_view bytes) {
  return sys::base64_encode(bytes);
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Decoders differ in what they skip (blanks, line ends) and keep (the padding's zero bytes):
  // the strict form is checked here.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '/';
    // '=' counts as padding only in the last two places, and in the second-to-last only when the
    // last is '=' too; any character after padding fails, so "Q=Q=" is refused while "QQ=="
    // passes.
    if (c == '=' && i + 2 >= text.size() &&
        (pad > 0 || i + 1 == text.size() || text[i + 1] == '=')) {
      ++pad;
    } else if (!letter || pad > 0) {
      return std::nullopt;
    }
  }
  // The exact decoded size drops the padding's zero bytes: "QQ==" gives 4 / 4 * 3 - 2 = 1 byte.
  return sys::base64_decode(text, text.size() / 4 * 3 - pad);
}

std::string websocket_accept(std::string_view key) {
  std::string text(key);
  // The key with the GUID the WebSocket standard fixes; its SHA-1, base64-encoded, is the accept
  // value.
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<std::uint8_t, 20> digest = sha1(text);
  return base64_encode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// ---- frames ----

bool valid_close_code(std::uint16_t code) {
  // Leaves out everything below 1000, 1004 to 1006, 1015 to 2999, and 5000 up.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

std::size_t websocket_frame_cap(std::size_t max_line) {
  // Never below 4096: a max_line of 3000 gives 6000, one of 1000 gives 4096.
  return std::max<std::size_t>(4096, max_line * 2);
}

std::string frame_header(Opcode opcode, std::size_t length) {
  std::string h;
  // 0x80 is FIN; the mask bit stays clear because the server's frames are unmasked.
  h += static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode));
  // Under 126 the length fits the 7-bit field; 126 and 127 announce a big-endian 16- or 64-bit
  // length, so 300 becomes 126, 0x01, 0x2C.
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
  char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code)};
  return encode_frame(Opcode::Close, std::string_view(payload, 2));
}

std::size_t Utf8Stream::feed(std::string_view bytes) {
  if (failed_) return 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    if (need_ == 0) {
      if (b < 0x80) continue;
      // The lead byte fixes the length, and for some leads a narrower second byte: no overlong
      // forms, no surrogates, nothing past U+10FFFF.
      lo_ = 0x80;
      hi_ = 0xBF;
      if (b >= 0xC2 && b <= 0xDF) {
        need_ = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        need_ = 2;
        if (b == 0xE0) lo_ = 0xA0;
        if (b == 0xED) hi_ = 0x9F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        need_ = 3;
        if (b == 0xF0) lo_ = 0x90;
        if (b == 0xF4) hi_ = 0x8F;
      } else {
        failed_ = true;
        return i;
      }
      // open_ counts the bytes of the unfinished character, the lead byte included.
      open_ = 1;
      continue;
    }
    if (b < lo_ || b > hi_) {
      failed_ = true;
      return i;
    }
    lo_ = 0x80;
    hi_ = 0xBF;
    open_ = --need_ == 0 ? 0 : open_ + 1;
  }
  return bytes.size();
}

std::size_t FrameDecoder::feed(std::string_view in, Result& out) {
  std::size_t pos = 0;
  while (pos < in.size() && !stopped()) {
    if (in_payload_) {
      // A frame's payload may arrive in pieces, so this takes only what is here, up to left_.
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, in.size() - pos));
      // Binary frames fail at their head, so a continuation frame always carries text.
      if (opcode_ == Opcode::Text || opcode_ == Opcode::Continuation) {
        take_text(in.substr(pos, n), out);
      } else {
        for (std::size_t i = 0; i < n; ++i) {
          control_ += static_cast<char>(in[pos + i] ^ mask_[(offset_ + i) & 3]);
        }
      }
      pos += n;
      left_ -= n;
      offset_ += n;
      if (left_ == 0 && !stopped()) end_frame(out);
      continue;
    }
    // At most 14 head bytes: 2, then up to 8 of length, then 4 of mask.
    head_[head_have_++] = static_cast<std::uint8_t>(in[pos++]);
    if (head_have_ < 2) continue;
    std::uint8_t b0 = head_[0], b1 = head_[1];
    std::uint8_t len7 = b1 & 0x7F;
    // For example, len7 of 126 needs 2 + 2 + 4 = 8 bytes.
    std::size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + 4;
    // Checked once, as the second byte arrives: reserved bits clear, the client's mask bit set, a
    // known opcode, and control frames final and at most 125 bytes.
    if (head_have_ == 2) {
      // What the first two bytes already tell.
      std::uint8_t op = b0 & 0x0F;
      bool control = (op & 8) != 0;
      bool known = op <= 2 || (op >= 8 && op <= 10);
      if ((b0 & 0x70) != 0 || (b1 & 0x80) == 0 || !known ||
          (control && ((b0 & 0x80) == 0 || len7 > 125))) {
        fail(kCloseProtocolError);
        break;
      }
      // The game's lines are text; a browser never sends them as binary.
      if (op == static_cast<std::uint8_t>(Opcode::Binary)) {
        fail(kCloseUnsupported);
        break;
      }
    }
    if (head_have_ < need) continue;
    start_frame(out);
  }
  return pos;
}

// Unmasks text payload bytes onto the data and checks them as UTF-8; at a fault the data ends
// with the last whole character before it.
void FrameDecoder::take_text(std::string_view masked, Result& out) {
  std::size_t from = out.data.size();
  out.data.resize(from + masked.size());
  char* to = out.data.data() + from;
  for (std::size_t i = 0; i < masked.size(); ++i) {
    to[i] = static_cast<char>(masked[i] ^ mask_[(offset_ + i) & 3]);
  }
  std::size_t valid = text_.feed(std::string_view(to, masked.size()));
  if (!text_.failed()) return;
  // open_bytes may count bytes from earlier pieces, already in out.data before `from`; the min
  // keeps the size from going below zero.
  out.data.resize(from + valid - std::min(from + valid, text_.open_bytes()));
  fail(kCloseInvalidData);
}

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
    // A 64-bit length must have its top bit clear.
    if (length >> 63) return fail(kCloseProtocolError);
  }
  std::memcpy(mask_, head_ + at, 4);
  head_have_ = 0;
  bool control = (static_cast<std::uint8_t>(opcode_) & 8) != 0;
  if (!control) {
    if (opcode_ == Opcode::Continuation) {
      if (!in_message_) return fail(kCloseProtocolError);
    } else {
      if (in_message_) return fail(kCloseProtocolError);
      message_ = 0;
      // A new message restarts the byte count and the UTF-8 check.
      text_ = Utf8Stream();
    }
    // Checking `length` alone first also keeps the sum from wrapping; with a cap of 4096, pieces
    // of 3000 and then 2000 fail at the second.
    if (length > cap_ || message_ + length > cap_) return fail(kCloseTooBig);
    message_ += length;
    in_message_ = !fin_;
  }
  in_payload_ = true;
  left_ = length;
  offset_ = 0;
  control_.clear();
  // feed calls end_frame only after payload bytes, so an empty frame ends here.
  if (left_ == 0) end_frame(out);
}

void FrameDecoder::end_frame(Result& out) {
  in_payload_ = false;
  if (opcode_ == Opcode::Ping || opcode_ == Opcode::Pong) {
    out.controls.push_back({opcode_, std::move(control_)});
    // Leaves control_ empty whatever the move left in it.
    control_.clear();
  } else if (opcode_ == Opcode::Close) {
    // A close body has no code when empty and must hold two bytes when not.
    if (control_.size() == 1) return fail(kCloseProtocolError);
    if (control_.size() >= 2) {
      auto code = static_cast<std::uint16_t>(static_cast<std::uint8_t>(control_[0]) << 8 |
                                             static_cast<std::uint8_t>(control_[1]));
      if (!valid_close_code(code)) return fail(kCloseProtocolError);
      Utf8Stream reason;
      // The reason after the code must end on a whole character.
      reason.feed(std::string_view(control_).substr(2));
      if (!reason.whole()) return fail(kCloseInvalidData);
      close_code_ = code;
    }
    closed_ = true;
  } else if (fin_) {
    message_ = 0;
    if (!text_.whole()) {
      // The message ends inside a character.
      out.data.resize(out.data.size() - std::min(out.data.size(), text_.open_bytes()));
      fail(kCloseInvalidData);
    }
  }
}

}  // namespace taluvo::server
