// The web port: SHA-1 and base64 for the handshake, the WebSocket frame decoder and the request
// head without sockets; then a real server serving a page directory and seating a browser's
// WebSocket beside a TCP player, under the same limits.
#include "server/http.h"
#include "server/page_files.h"
#include "server/websocket.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>

#include "server_fixture.h"
#include "tests/common/platform.h"

namespace taluvo::server {
namespace {

using nlohmann::json;
using testing::closed_by_server;
using testing::connect_from;
using testing::logged;
using testing::RawClient;
using testing::RunningServer;

// Each of the 20 digest bytes becomes two lowercase hex digits, high nibble first, so a byte 0xa9
// gives "a9" and the whole string is 40 characters long.
std::string hex(const std::array<std::uint8_t, 20>& d) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : d) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// ---- hashing and encoding ----

TEST(WebHandshake, Sha1MatchesTheKnownVectorsAcrossBlockBoundaries) {
  // Each pair is an input and its expected hex digest. A SHA-1 block is 64 bytes, and padding adds
  // one 0x80 byte plus an 8-byte length. With 55 bytes that padding still fits in one block
  // (55+1+8=64), while 56 bytes needs a second block. The pairs 63/64 and 119/120 probe the same
  // edge one and two blocks further on.
  const std::pair<std::string, const char*> cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1'000'000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {[] {
         // 80 copies of eight characters make 640 bytes, exactly ten full blocks.
         std::string s;
         for (int i = 0; i < 80; ++i) s += "01234567";
         return s;
       }(),
       "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
      // Where the padding spills into a second block, or just does not.
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
      {std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6"},
  };
  for (const auto& [input, digest] : cases) {
    // On failure only the input's size is printed, since one input is a million bytes.
    EXPECT_EQ(hex(sha1(input)), digest) << input.size() << " bytes";
  }
}

TEST(WebHandshake, Base64AndTheAcceptKey) {
  // The accept key is derived from the client's Sec-WebSocket-Key; the same key and expected value
  // appear again in the live upgrade test below.
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // Lengths 0 to 6 cover each remainder modulo 3, so every amount of '=' padding is round-tripped.
  for (std::string bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
  }
  std::string all;
  // All 256 byte values, NUL and the high bytes included, must survive encoding and decoding
  // unchanged.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  // Each of these must be refused: a length that is not a multiple of four, padding in the middle
  // or at the start, data after padding, a character outside the alphabet, a trailing line feed,
  // and three padding characters.
  for (const char* bad : {"Zm8", "Zm=8", "=Zm8", "Zm8=Zm8=", "Z!8=", "Zm9v\n", "Z==="}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

// ---- frames ----

enum class Len { Shortest, Len16, Len64 };

// A client's frame: `first` is FIN, reserved bits and opcode; the payload masked unless not.
std::string frame(std::uint8_t first, const std::string& payload, bool masked = true,
                  Len len = Len::Shortest) {
  // The first byte is taken as given, so a test can set FIN, the reserved bits and the opcode
  // freely, including invalid combinations.
  std::string f(1, static_cast<char>(first));
  // The mask bit is the top bit of the second byte, beside the 7-bit length.
  std::uint8_t mask_bit = masked ? 0x80 : 0;
  std::size_t n = payload.size();
  // The shortest form holds lengths 0 to 125 directly in the 7 bits.
  if (len == Len::Shortest && n < 126) {
    f += static_cast<char>(mask_bit | n);
  } else if (len != Len::Len64 && n <= 0xFFFF) {
    f += static_cast<char>(mask_bit | 126);
    // The 16-bit length follows the marker 126, high byte first.
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n);
  } else {
    // Marker 127 is followed by eight big-endian length bytes; for 70'000 (0x11170) the bytes are
    // 00 00 00 00 00 01 11 70.
    f += static_cast<char>(mask_bit | 127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>(static_cast<std::uint64_t>(n) >> (8 * i));
  }
  // A fixed mask key keeps each frame's bytes the same on every run.
  const char key[4] = {'\x37', '\xfa', '\x21', '\x3d'};
  if (masked) f.append(key, 4);
  for (std::size_t i = 0; i < n; ++i)
    f += masked ? static_cast<char>(payload[i] ^ key[i & 3]) : payload[i];
  return f;
}

// A header alone that announces `length` bytes.
std::string header64(std::uint8_t first, std::uint64_t length) {
  // The second byte 0xff sets the mask bit and the 64-bit length marker together.
  std::string f(1, static_cast<char>(first));
  f += '\xff';
  for (int i = 7; i >= 0; --i) f += static_cast<char>(length >> (8 * i));
  // "abcd" serves as the mask key, and no payload follows, so the decoder has to judge the frame
  // from its header alone.
  return f + "abcd";
}

// These are complete first bytes. kText is FIN plus the text opcode, and kTextMore is text without
// FIN. kMore and kEnd are continuations without and with FIN. kClose, kPing and kPong carry FIN
// with their control opcodes.
constexpr std::uint8_t kText = 0x81, kBinary = 0x82, kTextMore = 0x01, kMore = 0x00, kEnd = 0x80,
                       kClose = 0x88, kPing = 0x89, kPong = 0x8A;

// The expected outcome of decoding one byte string.
struct FrameCase {
  const char* what;
  std::string bytes;
  // data holds the message payloads joined together in order.
  std::string data;
  // Control frames the decoder reports, listed as opcode and payload.
  std::vector<std::pair<Opcode, std::string>> controls;
  // The close code the decoder fails with, or 0 when it takes everything.
  std::uint16_t fault;
  bool closed;
  // The code carried by a close frame that was received; nullopt when the frame had no code.
  std::optional<std::uint16_t> code;
  // The size limit the decoder is built with.
  std::size_t cap;
};

// Builds a case that decodes without fault or close, with a default cap of 4096.
FrameCase taken(const char* what, std::string bytes, std::string data,
                std::vector<std::pair<Opcode, std::string>> controls = {}, std::size_t cap = 4096) {
  return {what, std::move(bytes), std::move(data), std::move(controls), 0, false, std::nullopt,
          cap};
}
// Builds a case that must fail with `fault`; `data` is whatever had been delivered before the
// fault.
FrameCase faulty(const char* what, std::string bytes, std::uint16_t fault, std::string data = {}) {
  return {what, std::move(bytes), std::move(data), {}, fault, false, std::nullopt, 4096};
}
// Builds a case that ends cleanly at a close frame.
FrameCase closing(const char* what, std::string bytes, std::string data,
                  std::optional<std::uint16_t> code) {
  return {what, std::move(bytes), std::move(data), {}, 0, true, code, 4096};
}

TEST(WebFrames, DecodesClientFramesInAnyChunkingAndStopsAtCloseOrFault) {
  // 70'000 bytes exceed 65535, which forces the 64-bit length, so that case raises its cap to
  // 100'000.
  const std::string big(70'000, 'x');
  // Some edges in the cases that follow. The cap applies to a whole message, not a frame: two
  // 3000-byte fragments fail, while separate 3000-byte messages pass. A frame of exactly 4096
  // bytes passes and 4097 fails. Data already delivered, such as the "a" before a new message
  // inside a fragmented one, stays in the result.
  const FrameCase cases[] = {
      taken("a masked text frame", frame(kText, "hi\n"), "hi\n"),
      faulty("binary is not the game's", frame(kBinary, "a\nb\n"), kCloseUnsupported),
      taken("16-bit length", frame(kText, std::string(300, 'y')), std::string(300, 'y')),
      taken("64-bit length", frame(kText, big), big, {}, 100'000),
      taken("a longer form than needed", frame(kText, "ok", true, Len::Len64), "ok"),
      taken("an empty frame", frame(kText, ""), ""),
      taken("fragments join", frame(kTextMore, "ab") + frame(kMore, "c") + frame(kEnd, "d\n"),
            "abcd\n"),
      taken("a ping between fragments",
            frame(kTextMore, "ab") + frame(kPing, "p") + frame(kEnd, "c\n"), "abc\n",
            {{Opcode::Ping, "p"}}),
      taken("pongs are reported", frame(kPong, "") + frame(kText, "z"), "z", {{Opcode::Pong, ""}}),
      taken("a frame at the cap", frame(kText, std::string(4096, 'x')), std::string(4096, 'x')),
      taken("messages under the cap one after another",
            frame(kTextMore, std::string(3000, 'x')) + frame(kEnd, "\n") +
                frame(kText, std::string(3000, 'y')),
            std::string(3000, 'x') + "\n" + std::string(3000, 'y')),
      closing("a close ends decoding",
              frame(kText, "a\n") + frame(kClose, "\x03\xe8") + frame(kText, "b\n"), "a\n", 1000),
      closing("a close without a code", frame(kClose, ""), "", std::nullopt),
      faulty("a close of one byte", frame(kClose, "\x03"), kCloseProtocolError),
      faulty("unmasked", frame(kText, "a\n", false), kCloseProtocolError),
      faulty("a reserved bit", frame(0xC1, "a\n"), kCloseProtocolError),
      faulty("an unknown opcode", frame(0x83, "a\n"), kCloseProtocolError),
      faulty("a fragmented ping", frame(0x09, "p"), kCloseProtocolError),
      faulty("a ping over 125 bytes", frame(kPing, std::string(126, 'p')), kCloseProtocolError),
      faulty("a continuation with nothing to continue", frame(kEnd, "a"), kCloseProtocolError),
      faulty("a new message inside a fragmented one", frame(kTextMore, "a") + frame(kText, "b"),
             kCloseProtocolError, "a"),
      faulty("the length's top bit", header64(kText, 1ull << 63), kCloseProtocolError),
      faulty("a frame over the cap, seen from its header", header64(kText, 1u << 20), kCloseTooBig),
      faulty("a frame one byte over the cap", frame(kText, std::string(4097, 'x')), kCloseTooBig),
      faulty("a message over the cap in fragments",
             frame(kTextMore, std::string(3000, 'x')) + frame(kEnd, std::string(3000, 'x')),
             kCloseTooBig, std::string(3000, 'x')),
  };
  for (const FrameCase& c : cases) {
    // Each case is fed whole, one byte at a time and in 7-byte pieces, so the decoder must keep
    // its state across any split, even inside a header or a mask key.
    for (std::size_t piece : {c.bytes.size(), std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      // A fresh decoder for each split, while `out` collects the results of every feed.
      FrameDecoder decoder(c.cap);
      FrameDecoder::Result out;
      std::size_t used_all = 0;
      for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
        std::string_view chunk = std::string_view(c.bytes).substr(at, piece);
        // feed returns how many bytes it consumed; fewer than offered means the decoder has
        // stopped.
        std::size_t used = decoder.feed(chunk, out);
        used_all += used;
        // After a stop, the rest is not fed, just as the server ignores bytes after a close or
        // fault.
        if (used < chunk.size()) break;
      }
      EXPECT_EQ(out.data, c.data);
      std::vector<std::pair<Opcode, std::string>> controls;
      for (const auto& k : out.controls) controls.emplace_back(k.opcode, k.payload);
      EXPECT_EQ(controls, c.controls);
      EXPECT_EQ(decoder.fault(), c.fault);
      EXPECT_EQ(decoder.closed(), c.closed);
      EXPECT_EQ(decoder.close_code(), c.code);
      // A stopped decoder may leave bytes unused, such as the text frame after a close, so full
      // consumption is checked only when it did not stop.
      if (!decoder.stopped()) {
        EXPECT_EQ(used_all, c.bytes.size());
      }
    }
  }
}

TEST(WebFrames, TheServerSendsEachLineAsOneUnmaskedTextFrame) {
  // Server frames carry no mask, so the header is followed directly by the payload.
  EXPECT_EQ(encode_frame(Opcode::Text, "hi\n"), std::string("\x81\x03hi\n", 5));
  // 125 is the largest length that fits in the first length byte.
  EXPECT_EQ(frame_header(Opcode::Text, 125), std::string("\x81\x7d"));
  // 126 is the smallest length that needs the 16-bit form, and 65536 the smallest that needs the
  // 64-bit form.
  EXPECT_EQ(frame_header(Opcode::Text, 126), std::string("\x81\x7e\x00\x7e", 4));
  EXPECT_EQ(frame_header(Opcode::Text, 65535), std::string("\x81\x7e\xff\xff", 4));
  EXPECT_EQ(frame_header(Opcode::Text, 65536),
            std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10));
  // A close frame carries its two-byte code big-endian.
  EXPECT_EQ(close_frame(1009), std::string("\x88\x02\x03\xf1", 4));
  // For a line limit of 4096 the frame cap is twice that; for a limit of 100 it stays at 4096.
  EXPECT_EQ(websocket_frame_cap(4096), 8192u);
  EXPECT_EQ(websocket_frame_cap(100), 4096u);
}

// ---- request heads ----

const std::string kUpgradeHeaders =
    "Host: example.org:8080\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";

// The status the server answers a head with, and the file it would serve.
std::pair<int, std::string> answer_for(const std::string& head) {
  // nullopt means the blank line ending the head has not arrived; this is reported as status 0 so
  // it cannot be mistaken for a real answer.
  std::optional<std::size_t> end = request_head_end(head);
  if (!end) return {0, "incomplete"};
  HeadError error = HeadError::None;
  std::optional<HttpRequest> r = parse_request_head(std::string_view(head).substr(0, *end), error);
  // A parse failure is 505 only for an unsupported HTTP version; any other failure is 400.
  if (!r) return {error == HeadError::Version ? 505 : 400, ""};
  WebAnswer a = answer_request(*r);
  return {a.status, a.file};
}

// File rules shown by the cases: query strings are ignored, even one containing "/../", and bare
// line feeds are accepted. Only top-level, non-hidden names are served, so traversal, encoded
// dots, subdirectories, empty segments, absolute URLs and backslashes all get 404. Methods other
// than GET and HEAD get 405. An Origin that differs from Host is refused with 403, even for a
// plain page request.
TEST(WebRequests, PathsMethodsAndUpgradesGetTheirAnswers) {
  struct Case {
    std::string head;
    int status;
    std::string file;
  };
  // Upgrade rules shown here: Origin must match Host, with the host name compared without regard
  // to case. A missing port counts as a mismatch, and "null" is refused. Version 8 gets 426, while
  // a key too short, a Connection without Upgrade, a missing Upgrade header, no upgrade headers at
  // all, or HTTP/1.0 each get 400.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", 200, "taluvo.html"},
      {"GET /taluvo.html HTTP/1.1\r\n\r\n", 200, "taluvo.html"},
      {"GET /taluvo.js HTTP/1.1\r\n\r\n", 200, "taluvo.js"},
      {"GET /taluvo.wasm?v=3&x=/../y HTTP/1.0\r\n\r\n", 200, "taluvo.wasm"},
      {"GET /?x HTTP/1.1\r\n\r\n", 200, "taluvo.html"},
      {"HEAD /LICENSE-2.0_x.txt HTTP/1.1\r\n\r\n", 200, "LICENSE-2.0_x.txt"},
      {"GET /taluvo.js HTTP/1.1\nHost: h\n\n", 200, "taluvo.js"},
      {"GET /../etc/passwd HTTP/1.1\r\n\r\n", 404, ""},
      {"GET /%2e%2e/x HTTP/1.1\r\n\r\n", 404, ""},
      {"GET /sub/x HTTP/1.1\r\n\r\n", 404, ""},
      {"GET /.hidden HTTP/1.1\r\n\r\n", 404, ""},
      {"GET /.. HTTP/1.1\r\n\r\n", 404, ""},
      {"GET // HTTP/1.1\r\n\r\n", 404, ""},
      {"GET http://example.org/ HTTP/1.1\r\n\r\n", 404, ""},
      {"GET /a\\b HTTP/1.1\r\n\r\n", 404, ""},
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405, ""},
      {"DELETE /taluvo.js HTTP/1.1\r\n\r\n", 405, ""},
      {"GET / HTTP/2.0\r\n\r\n", 505, ""},
      {"GET / HTTP/0.9\r\n\r\n", 505, ""},
      {"GET / HTTP/1.1 x\r\n\r\n", 400, ""},
      {"GET /\r\n\r\n", 400, ""},
      {"GET  / HTTP/1.1\r\n\r\n", 400, ""},
      {"GET / HTTP/1.1\r\nno colon\r\n\r\n", 400, ""},
      {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", 400, ""},
      {"\r\n\r\n", 400, ""},
      {"GET / HTTP/1.1\r\n", 0, "incomplete"},
      // The upgrade and what breaks it.
      {"GET /taluvo HTTP/1.1\r\n" + kUpgradeHeaders + "\r\n", 101, ""},
      {"GET /taluvo?room=1 HTTP/1.1\r\n" + kUpgradeHeaders +
           "Origin: http://EXAMPLE.org:8080\r\n\r\n",
       101, ""},
      {"GET /taluvo HTTP/1.1\r\n" + kUpgradeHeaders + "Origin: http://evil.example\r\n\r\n", 403,
       ""},
      {"GET /taluvo HTTP/1.1\r\n" + kUpgradeHeaders + "Origin: http://example.org\r\n\r\n", 403,
       ""},
      {"GET /taluvo HTTP/1.1\r\n" + kUpgradeHeaders + "Origin: null\r\n\r\n", 403, ""},
      {"GET / HTTP/1.1\r\nHost: h\r\nOrigin: https://elsewhere\r\n\r\n", 403, ""},
      {"GET /taluvo HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n",
       426, ""},
      {"GET /taluvo HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: c2hvcnQ=\r\nSec-WebSocket-Version: 13\r\n\r\n",
       400, ""},
      {"GET /taluvo HTTP/1.1\r\nUpgrade: websocket\r\nConnection: keep-alive\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
       400, ""},
      {"GET /taluvo HTTP/1.1\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
       400, ""},
      {"GET /taluvo HTTP/1.1\r\n\r\n", 400, ""},
      {"GET /taluvo HTTP/1.0\r\n" + kUpgradeHeaders + "\r\n", 400, ""},
      {"POST /taluvo HTTP/1.1\r\n" + kUpgradeHeaders + "\r\n", 405, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer_for(c.head), std::make_pair(c.status, c.file)) << c.head;
  }
  // Content types follow the extension, and a name without a known extension gets
  // application/octet-stream.
  EXPECT_EQ(content_type("taluvo.wasm"), "application/wasm");
  EXPECT_EQ(content_type("taluvo.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type("README"), "application/octet-stream");
}

// ---- against a real server ----

struct HttpReply {
  // Status 0 means no complete HTTP/1.1 head came back, as happens when a connection is refused
  // without an answer.
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  // Everything after the blank line that ends the head.
  std::string body;
};

// Reads until the server ends the stream (it closes after each answer) or the time limit.
std::string read_to_end(int fd) {
  std::string all;
  // A 64 KiB buffer keeps the number of reads small for the multi-megabyte downloads.
  char buf[65536];
  for (;;) {
    ssize_t n = read_some(fd, buf, sizeof buf);
    // Zero or a negative count, whether from end of stream or the receive timeout, ends the read
    // with whatever arrived.
    if (n <= 0) return all;
    all.append(buf, static_cast<std::size_t>(n));
  }
}

HttpReply parse_reply(const std::string& all) {
  HttpReply r;
  std::size_t end = all.find("\r\n\r\n");
  // Without a complete head starting with "HTTP/1.1 ", the reply stays at status 0.
  if (end == std::string::npos || all.compare(0, 9, "HTTP/1.1 ") != 0) return r;
  // atoi reads the digits after the nine-character prefix and stops at the space before the reason
  // phrase.
  r.status = std::atoi(all.c_str() + 9);
  // Header parsing starts just past the status line.
  std::size_t at = all.find("\r\n") + 2;
  while (at < end) {
    std::size_t eol = all.find("\r\n", at);
    std::string line = all.substr(at, eol - at);
    std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The value starts after the colon and any spaces that follow it; a repeated name keeps its
    // last value.
    r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    at = eol + 2;
  }
  r.body = all.substr(end + 4);
  return r;
}

int open_client(int port, const std::string& from = "127.0.0.1") {
  int fd = connect_from(from, port);
  // Both timeouts are set so that a server that stays silent ends a read or send instead of
  // stalling the test.
  taluvo::testing::set_receive_timeout(fd, 10);
  taluvo::testing::set_send_timeout(fd, 10);
  return fd;
}

// One request per connection, since the server closes after each answer; reading to the end
// therefore yields the whole reply.
HttpReply http(int port, const std::string& request, const std::string& from = "127.0.0.1") {
  int fd = open_client(port, from);
  send_all(fd, request);
  HttpReply r = parse_reply(read_to_end(fd));
  close_socket(fd);
  return r;
}

std::string upgrade_request(int port, const std::string& extra = {}) {
  // Host is the loopback address with the web port, so a request without Origin passes the host
  // check. `extra` headers go in just before the blank line.
  return "GET /taluvo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         extra + "\r\n";
}

// A browser's side of the WebSocket, reduced to what the tests need.
class WsClient {
 public:
  explicit WsClient(int port, const std::string& from = "127.0.0.1")
      : fd_(open_client(port, from)) {
    // The head is read until its blank line; bytes that came after it stay in buffer_ as the start
    // of the frame stream.
    send_all(fd_, upgrade_request(port));
    while (buffer_.find("\r\n\r\n") == std::string::npos && fill()) {
    }
    std::size_t end = buffer_.find("\r\n\r\n");
    // If the stream ended before a full head, reply_ keeps status 0, which the tests check.
    if (end == std::string::npos) return;
    reply_ = parse_reply(buffer_.substr(0, end + 4));
    buffer_.erase(0, end + 4);
  }
  ~WsClient() {
    if (fd_ >= 0) close_socket(fd_);
  }
  // The client owns its socket, and a copy would close it twice.
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  const HttpReply& reply() const { return reply_; }
  // Sends raw bytes, so tests can send broken or hand-built frames.
  bool send(const std::string& bytes) { return send_all(fd_, bytes); }
  // Wraps one line in a single masked text frame, as a browser would.
  bool send_line(const std::string& line) { return send(frame(kText, line)); }

  struct Frame {
    // The frame's first byte: FIN, reserved bits and opcode.
    std::uint8_t first = 0;
    bool masked = false;
    std::string payload;
  };
  // The next frame, or none when the stream ends or stays silent for the time limit.
  std::optional<Frame> next_frame() {
    for (;;) {
      if (buffer_.size() >= 2) {
        std::uint8_t b1 = static_cast<std::uint8_t>(buffer_[1]);
        // `at` is where the payload starts, and `len` begins as the 7-bit length.
        std::size_t len = b1 & 0x7F, at = 2;
        // When the extended length bytes have not all arrived, len stays at 126 or 127 while `at`
        // moves past them, so the size check below fails and more is read.
        if (len >= 126) {
          std::size_t bytes = len == 126 ? 2 : 8;
          if (buffer_.size() >= 2 + bytes) {
            len = 0;
            for (std::size_t i = 0; i < bytes; ++i) {
              len = len << 8 | static_cast<std::uint8_t>(buffer_[2 + i]);
            }
          }
          at += bytes;
        }
        // Only unmasked frames are parsed, since the server must not mask its frames.
        if ((b1 & 0x80) == 0 && buffer_.size() >= at + len) {
          Frame f{static_cast<std::uint8_t>(buffer_[0]), false, buffer_.substr(at, len)};
          buffer_.erase(0, at + len);
          return f;
        }
        // A masked frame from the server comes back at once with masked set and no payload, so a
        // test can see it.
        if (b1 & 0x80) return Frame{static_cast<std::uint8_t>(buffer_[0]), true, {}};
      }
      // Reading fails at end of stream or at the receive timeout, and then there is no frame.
      if (!fill()) return std::nullopt;
    }
  }
  // The next game message: one text frame holding one line with its line feed.
  json next() {
    std::optional<Frame> f = next_frame();
    // Anything other than a text frame, or no frame at all, gives a null message, which ends the
    // waits in until.
    if (!f || f->first != kText) return nullptr;
    EXPECT_EQ(f->payload.back(), '\n');
    // The only line feed must be the last byte: exactly one line per frame.
    EXPECT_EQ(f->payload.find('\n'), f->payload.size() - 1) << "one line per frame";
    return json::parse(f->payload);
  }
  json until(const std::function<bool(const json&)>& pred) {
    // At most 1000 messages are read; the first that matches is returned, and null is returned on
    // end of stream, a non-text frame, or the limit.
    for (int i = 0; i < 1000; ++i) {
      json m = next();
      if (m.is_null() || pred(m)) return m;
    }
    return nullptr;
  }
  json until_type(const std::string& type) {
    return until([&](const json& m) { return m["type"] == type; });
  }
  // The code of the close frame that ends the stream; 0 when something else came or none did.
  int close_code() {
    std::optional<Frame> f = next_frame();
    // Frames before the close, such as state messages still on their way, are skipped.
    for (; f && f->first != kClose; f = next_frame()) {
    }
    // A close with no two-byte code, or no close at all, gives 0.
    if (!f || f->payload.size() < 2) return 0;
    // After its close frame the server must end the stream, so one more read must fail.
    bool ended = !fill();
    int code =
        static_cast<std::uint8_t>(f->payload[0]) << 8 | static_cast<std::uint8_t>(f->payload[1]);
    // If bytes still came after the close, the code is returned negated, such as -1009, and fails
    // the test's equality check.
    return ended ? code : -code;
  }

 private:
  bool fill() {
    char buf[65536];
    // One read of up to 64 KiB; false on end of stream or timeout.
    ssize_t n = read_some(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string buffer_;
  HttpReply reply_;
};

std::string hello_line(const std::string& name) {
  // The name is placed into the JSON unescaped, so it must not contain quotes or backslashes.
  return "{\"type\": \"hello\", \"name\": \"" + name + "\", \"token\": null}\n";
}

ServerOptions web_options(const std::filesystem::path& dir) {
  // No bot delay and a fixed seed keep games repeatable. The web port is set to 0, and tests read
  // the bound port back through web_port().
  ServerOptions o;
  o.bot_delay_ms = 0;
  o.seed = 3;
  o.web_port = 0;
  o.web_dir = dir.string();
  return o;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // Binary mode writes the bytes unaltered, which the random wasm body needs.
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(WebServer, ServesThePageFilesWhole) {
  testing::TempDir dir;
  std::filesystem::path page = dir.path / "page";
  std::filesystem::create_directories(page / "sub");
  // A seeded generator gives the same 3 MiB of bytes on every run; each 32-bit result is cut down
  // to its low byte.
  std::mt19937 random(7);
  std::string wasm(3u << 20, '\0');
  for (char& ch : wasm) ch = static_cast<char>(random());
  const std::string html = "<!doctype html><title>t</title>\n";
  write_file(page / "taluvo.html", html);
  write_file(page / "taluvo.js", "var x = 1;\n");
  write_file(page / "taluvo.wasm", wasm);
  write_file(page / "sub" / "x", "inside a subdirectory\n");
  write_file(page / ".hidden", "secret\n");
  write_file(dir.path / "outside.txt", "outside\n");
  // Where links can be made (not under wine): the server must not follow them.
  taluvo::testing::make_symlink(dir.path / "outside.txt", page / "outside.txt");
  // link.js is a relative link to a file inside the directory, yet it is still refused, like the
  // link that points outside.
  taluvo::testing::make_symlink("taluvo.js", page / "link.js");
  RunningServer srv(web_options(page));
  const int port = srv.server->web_port();
  ASSERT_GT(port, 0);
  // The web port is separate from the TCP game port.
  EXPECT_NE(port, srv.port());

  HttpReply index = http(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, html);
  // The ETag is a quoted 32-digit hex value that depends on the content, so it is checked by
  // pattern and then removed before the exact header comparison.
  EXPECT_TRUE(std::regex_match(index.headers["etag"], std::regex("\"[0-9a-f]{32}\"")))
      << index.headers["etag"];
  index.headers.erase("etag");
  // The page gets no-cache, while the name with a hash in the compression test gets a year-long
  // immutable cache.
  const std::map<std::string, std::string> expected = {
      {"vary", "Accept-Encoding"},
      {"content-type", "text/html; charset=utf-8"},
      {"content-length", std::to_string(html.size())},
      {"cache-control", "no-cache"},
      {"x-content-type-options", "nosniff"},
      {"connection", "close"},
  };
  EXPECT_EQ(index.headers, expected);

  // Several downloads of a file of a few megabytes at once, each whole.
  std::vector<int> fds;
  // All three requests go out before any answer is read, so the server has to serve them side by
  // side.
  for (int i = 0; i < 3; ++i) {
    fds.push_back(open_client(port));
    send_all(fds.back(), "GET /taluvo.wasm?v=1 HTTP/1.1\r\n\r\n");
  }
  for (int fd : fds) {
    HttpReply r = parse_reply(read_to_end(fd));
    close_socket(fd);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "application/wasm");
    EXPECT_EQ(r.headers["content-length"], std::to_string(wasm.size()));
    // The bodies are compared with EXPECT_TRUE so a mismatch prints only the size, not megabytes.
    EXPECT_TRUE(r.body == wasm) << "got " << r.body.size() << " bytes";
  }

  // HEAD gets the headers of GET, including the 11-byte length of "var x = 1;\n", but no body.
  HttpReply head = http(port, "HEAD /taluvo.js HTTP/1.0\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-type"], "text/javascript");
  EXPECT_EQ(head.headers["content-length"], "11");
  EXPECT_EQ(head.body, "");

  // Beyond the request-head checks, links and directories get 404. A head larger than
  // kMaxRequestHead gets 431, and a request line with a protocol other than HTTP gets 400 rather
  // than 505.
  const std::pair<std::string, int> refused[] = {
      {"GET /missing.js HTTP/1.1\r\n\r\n", 404},
      {"GET /sub/x HTTP/1.1\r\n\r\n", 404},
      {"GET /sub HTTP/1.1\r\n\r\n", 404},  // a directory
      {"GET /.hidden HTTP/1.1\r\n\r\n", 404},
      {"GET /../outside.txt HTTP/1.1\r\n\r\n", 404},
      {"GET /outside.txt HTTP/1.1\r\n\r\n", 404},  // a link out of the directory
      {"GET /link.js HTTP/1.1\r\n\r\n", 404},      // links are never followed
      {"PUT /taluvo.js HTTP/1.1\r\n\r\n", 405},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n", 403},
      {"GET /taluvo HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHead, 'x') + "\r\n\r\n", 431},
      {"BREW / HTCPCP/1.0\r\n\r\n", 400},
  };
  for (const auto& [request, status] : refused) {
    HttpReply r = http(port, request);
    EXPECT_EQ(r.status, status) << request.substr(0, 60);
    // Every refusal has a body whose length matches its Content-Length header.
    EXPECT_EQ(r.headers["content-length"], std::to_string(r.body.size()));
    EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
  }
  // The server log records the successful wasm downloads and the refused lookups.
  EXPECT_TRUE(logged(srv, "2 ! GET /taluvo.wasm 200"));
  EXPECT_TRUE(logged(srv, "9 ! GET (other) 404"));
}

TEST(WebServer, ABrowserAndATcpClientPlayAtOneTable) {
  testing::TempDir dir;
  ServerOptions o = web_options(dir.path);
  o.seat_grace_ms = 0;  // a seat that leaves goes at once
  RunningServer srv(o);
  const int port = srv.server->web_port();

  WsClient web(port);
  EXPECT_EQ(web.reply().status, 101);
  // The accept key matches the one computed in the handshake test for the same client key.
  EXPECT_EQ(web.reply().headers.at("sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // A line may come in pieces, across fragments and across messages.
  std::string hello = hello_line("Web");
  // The hello is split across three frames. The first two form one fragmented message, and the
  // third is a message of its own, so the server must join the line across the message boundary.
  web.send(frame(kTextMore, hello.substr(0, 5)) + frame(kEnd, hello.substr(5, 10)) +
           frame(kText, hello.substr(15)));
  json ack = web.until_type("ack");
  ASSERT_FALSE(ack.is_null());

  RawClient tcp(srv.port());
  tcp.hello("Tcp");
  auto both = [](const json& m) {
    // Names appear in seat order: the browser first, then the TCP player.
    return m["type"] == "state" && m["names"] == json({"Web", "Tcp"});
  };
  EXPECT_FALSE(tcp.until(both).is_null());
  EXPECT_FALSE(web.until(both).is_null());

  // Several lines in one frame, and a ping answered in between.
  web.send(frame(kPing, "are you there") +
           frame(kText,
                 "{\"type\": \"ready\", \"value\": true}\n{\"type\": \"ready\", \"value\": "
                 "false}\n{\"type\": \"ready\", \"value\": true}\n"));
  // The very next frame the browser receives must be the pong, carrying the ping's payload.
  std::optional<WsClient::Frame> pong = web.next_frame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->first, kPong);
  EXPECT_EQ(pong->payload, "are you there");
  int states = 0;
  json last;
  // The three ready lines give three state updates at the TCP side; the last has the browser ready
  // and the TCP player not.
  for (; states < 3; ++states) {
    last = tcp.until_type("state");
    ASSERT_FALSE(last.is_null());
  }
  EXPECT_EQ(last["ready"], json({true, false}));
  // The browser's lines are logged just like a TCP player's, both the line it sent and the ack it
  // got.
  EXPECT_TRUE(logged(srv, "1 < {\"type\": \"ready\", \"value\": true}"));
  EXPECT_TRUE(logged(srv, "1 > {\"type\": \"ack\""));

  // The browser leaves with a close frame: answered, and its seat goes.
  web.send(frame(kClose, "\x03\xe9"));
  EXPECT_EQ(web.close_code(), 1001);
  EXPECT_FALSE(
      tcp.until([](const json& m) { return m["type"] == "state" && m["names"] == json({"Tcp"}); })
          .is_null());
}

TEST(WebServer, BrokenOrOversizeFramesCloseWithTheirCode) {
  testing::TempDir dir;
  RunningServer srv(web_options(dir.path));
  const int port = srv.server->web_port();
  // A header that announces 1 MiB, an 8193-byte frame and a 10'000-byte fragmented message all
  // exceed the server's limit (1009). An unmasked frame, and a first byte of 0xA1 with a reserved
  // bit set, are protocol errors (1002).
  const std::pair<std::string, int> cases[] = {
      {header64(kText, 1u << 20), 1009},
      {frame(kText, std::string(8193, 'x')), 1009},
      {frame(kTextMore, std::string(5000, 'x')) + frame(kEnd, std::string(5000, 'x')), 1009},
      {frame(kText, hello_line("Plain"), false), 1002},
      {frame(0xA1, hello_line("Reserved")), 1002},
  };
  for (const auto& [bytes, code] : cases) {
    WsClient web(port);
    ASSERT_EQ(web.reply().status, 101);
    web.send(bytes);
    // Each case uses a new connection, because each one ends in a close.
    EXPECT_EQ(web.close_code(), code) << "a close frame with the code, then the end";
  }
  EXPECT_TRUE(logged(srv, "1 ! closed: frame over the size limit"));
  EXPECT_TRUE(logged(srv, "4 ! closed: broken frame"));

  // A line at the length limit still fits in a frame, and is taken.
  std::string line = hello_line("Long");
  // Spaces go in before the final "}\n", so the JSON stays valid and the line, with its line feed,
  // becomes exactly 4096 bytes.
  line.insert(line.size() - 2, std::string(4096 - line.size(), ' '));
  ASSERT_EQ(line.size(), 4096u);
  WsClient fits(port);
  fits.send_line(line);
  EXPECT_FALSE(fits.until_type("ack").is_null());
}

TEST(WebServer, WebConnectionsCountTowardTheSameLimits) {
  testing::TempDir dir;
  ServerOptions o = web_options(dir.path);
  // With at most three connections from one address, a game connection, a browser and a silent web
  // connection fill the quota.
  o.max_connections_per_address = 3;
  o.hello_timeout_ms = 1'000;
  RunningServer srv(o);
  const int port = srv.server->web_port();

  RawClient tcp(srv.port(), "127.0.0.2");
  tcp.hello("Tcp");
  ASSERT_FALSE(tcp.until_type("ack").is_null());
  WsClient web(port, "127.0.0.2");
  ASSERT_EQ(web.reply().status, 101);
  web.send_line(hello_line("Web"));
  ASSERT_FALSE(web.until_type("ack").is_null());
  // This connection never sends a request, but it still counts toward the address's limit.
  int pending = open_client(port, "127.0.0.2");  // says nothing yet
  // Waiting for the log line makes sure the server has counted it before the fourth connection
  // arrives.
  ASSERT_TRUE(logged(srv, "3 ! connected from 127.0.0.2:"));

  RawClient over_tcp(srv.port(), "127.0.0.2");
  EXPECT_TRUE(closed_by_server(over_tcp)) << "a fourth from one address, on TCP";
  // A refused web connection gets no HTTP answer at all, so the parsed status is 0.
  EXPECT_EQ(http(port, "GET / HTTP/1.1\r\n\r\n", "127.0.0.2").status, 0) << "and on the web port";
  EXPECT_TRUE(logged(srv, "0 ! refused 127.0.0.2:"));
  // Another address is not affected by the full quota.
  RawClient elsewhere(srv.port(), "127.0.0.3");
  elsewhere.hello("Else");
  EXPECT_FALSE(elsewhere.until_type("ack").is_null());

  // A web connection that never asks is closed like one that never says hello; a browser that
  // never says hello too.
  EXPECT_EQ(read_to_end(pending), "");
  close_socket(pending);
  EXPECT_TRUE(logged(srv, "3 ! closed: no request in time"));
  WsClient silent(port, "127.0.0.4");
  ASSERT_EQ(silent.reply().status, 101);
  // A browser that upgrades but never says hello gets a normal close, code 1000.
  EXPECT_EQ(silent.close_code(), 1000);
  EXPECT_TRUE(logged(srv, "5 ! closed: no hello in time"));
}

TEST(WebServer, WhenFullAPageRequestMakesRoomBeforeAnySeatedBrowser) {
  testing::TempDir dir;
  write_file(dir.path / "taluvo.html", "<!doctype html>\n");
  ServerOptions o = web_options(dir.path);
  // Three connections fill the server: a seated browser, a seated TCP player and a web connection
  // that never asks for anything.
  o.max_connections = 3;
  o.hello_grace_ms = 0;
  RunningServer srv(o);
  const int port = srv.server->web_port();
  WsClient web(port, "127.0.0.2");
  web.send_line(hello_line("Web"));
  ASSERT_FALSE(web.until_type("ack").is_null());
  RawClient tcp(srv.port(), "127.0.0.3");
  tcp.hello("Tcp");
  ASSERT_FALSE(tcp.until_type("ack").is_null());
  int idle = open_client(port, "127.0.0.4");
  ASSERT_TRUE(logged(srv, "3 ! connected from 127.0.0.4:"));

  RawClient newcomer(srv.port(), "127.0.0.5");
  newcomer.hello("New");
  EXPECT_FALSE(newcomer.until_type("ack").is_null());
  // The idle web connection is the one closed to make room, rather than the seated browser.
  EXPECT_EQ(read_to_end(idle), "") << "the page request made room";
  close_socket(idle);
  EXPECT_TRUE(logged(srv, "3 ! closed to make room for 127.0.0.5:"));
  // The seated browser stays and sees the newcomer.
  EXPECT_FALSE(web.until([](const json& m) {
                    return m["type"] == "state" && m["names"] == json({"Web", "Tcp", "New"});
                  })
                   .is_null());
}

TEST(WebServer, ADownloadThatStopsBeingReadIsClosed) {
  testing::TempDir dir;
  // A 4 MiB answer cannot fit in a 4096-byte receive buffer, and the client never reads.
  write_file(dir.path / "taluvo.wasm", std::string(4u << 20, 'w'));
  ServerOptions o = web_options(dir.path);
  // hello_timeout_ms is shortened, and the test expects the stalled answer to be closed within it.
  o.hello_timeout_ms = 300;
  RunningServer srv(o);
  int fd = connect_from("127.0.0.1", srv.server->web_port(), /*rcvbuf=*/4096);
  ASSERT_GE(fd, 0);
  send_all(fd, "GET /taluvo.wasm HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(logged(srv, "1 ! closed: the answer was not read in time"));
  close_socket(fd);
}

TEST(WebServer, TextThatIsNotUtf8BinaryFramesAndEveryValidCloseCode) {
  testing::TempDir dir;
  RunningServer srv(web_options(dir.path));
  const int port = srv.server->web_port();
  const std::pair<std::string, int> cases[] = {
      {frame(kText, "{\"type\": \"hello\", \"name\": \"\xc3\x28\"}\n"), 1007},
      {frame(kTextMore, "ok \xe2\x82") + frame(kEnd, "\n"), 1007},
      {frame(kClose, "\x03\xe8\xff"), 1007},
      {frame(kBinary, hello_line("Bin")), 1003},
      {frame(kClose, "\x03\xf4"), 1012},
      {frame(kClose, "\x03\xf6"), 1014},
      {frame(kClose, "\x03\xed"), 1002},  // 1005 is never sent
  };
  for (const auto& [bytes, code] : cases) {
    WsClient web(port);
    ASSERT_EQ(web.reply().status, 101);
    web.send(bytes);
    EXPECT_EQ(web.close_code(), code);
  }
  EXPECT_TRUE(logged(srv, "1 ! closed: text that is not UTF-8"));
  EXPECT_TRUE(logged(srv, "4 ! closed: binary frame"));
}

TEST(WebServer, OnlyItsOwnNamesAndAddressesAreAnswered) {
  testing::TempDir dir;
  write_file(dir.path / "taluvo.html", "<!doctype html>\n");
  ServerOptions o = web_options(dir.path);
  // Only game.example.org is configured, yet the loopback address and localhost are still accepted
  // below.
  o.web_hosts = {"game.example.org"};
  RunningServer srv(o);
  const int port = srv.server->web_port();
  const std::string p = std::to_string(port);
  auto upgrade_as = [&](const std::string& host) {
    // Origin always matches Host here, so only the host check can refuse.
    return "GET /taluvo HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  };
  const std::pair<std::string, int> cases[] = {
      // A rebound name, its origin matching: a page elsewhere playing through a visitor.
      {upgrade_as("evil.example:" + p), 403},
      {"GET / HTTP/1.1\r\nHost: evil.example:" + p + "\r\n\r\n", 403},
      {upgrade_as("127.0.0.1:" + p), 101},
      {upgrade_as("localhost:" + p), 101},
      {upgrade_as("game.example.org"), 101},
      {"GET / HTTP/1.1\r\nHost: game.example.org\r\n\r\n", 200},
  };
  for (const auto& [request, status] : cases) {
    int fd = open_client(port);
    send_all(fd, request);
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && read_some(fd, &ch, 1) == 1) head += ch;
    close_socket(fd);
    EXPECT_EQ(parse_reply(head).status, status) << request.substr(0, request.find("\r\nOrigin"));
  }
}

TEST(WebServer, APeerThatPingsAndNeverReadsIsReadNoMore) {
  testing::TempDir dir;
  RunningServer srv(web_options(dir.path));
  const int port = srv.server->web_port();
  // A 1024-byte receive buffer fills up quickly with pongs the client never reads.
  int fd = connect_from("127.0.0.1", port, /*rcvbuf=*/1024);
  ASSERT_GE(fd, 0);
  send_all(fd, upgrade_request(port));
  send_all(fd, frame(kText, hello_line("Pinger")));
  ASSERT_TRUE(logged(srv, "1 < {\"type\": \"hello\", \"name\": \"Pinger\""));
  // Pings as fast as the server takes them, never reading an answer: once the answers wait,
  // the server stops reading, and the sends stall within what the kernels' buffers hold.
  const std::string ping = frame(kPing, std::string(125, 'p'));
  std::string burst;
  for (int i = 0; i < 64; ++i) burst += ping;
  // The 64 MiB cap ends the loop if the server never stops reading.
  constexpr std::size_t kCap = 64u << 20;
  std::size_t sent = 0;
  bool stalled = false;
  // Non-blocking sends let the loop notice a stall instead of blocking forever.
  taluvo::testing::set_nonblocking(fd);
  while (sent < kCap && !stalled) {
    long n = taluvo::testing::send_nonblocking(fd, burst.data(), burst.size());
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      // Whole frames only: the rest of a partial burst goes out blocking.
      std::size_t left = burst.size() - static_cast<std::size_t>(n);
      // The rest of a partial burst is sent while the socket becomes writable within the wait, so
      // the stream is never left ending mid-frame.
      while (left > 0 && taluvo::testing::wait_ready(fd, true, 3000)) {
        long m = taluvo::testing::send_nonblocking(fd, burst.data() + burst.size() - left, left);
        if (m <= 0) break;
        left -= static_cast<std::size_t>(m);
        sent += static_cast<std::size_t>(m);
      }
      // If the burst could not be finished, the server has stopped taking bytes.
      stalled = left > 0;
      continue;
    }
    // Nothing was sent this round; a wait that times out means the sends have stalled.
    stalled = !taluvo::testing::wait_ready(fd, true, 3000);
  }
  EXPECT_TRUE(stalled) << sent << " bytes of pings taken";
  // Well under 32 MiB went through, which shows the server stopped reading once its pongs were
  // backed up.
  EXPECT_LT(sent, 32u << 20);
  // Everyone else is served as before.
  RawClient other(srv.port());
  other.hello("Other");
  EXPECT_FALSE(other.until_type("ack").is_null());
  close_socket(fd);
}

TEST(WebServer, BehindATrustedProxyEachBrowserCountsAsItself) {
  testing::TempDir dir;
  ServerOptions o = web_options(dir.path);
  o.trusted_proxies = {"127.0.0.1"};
  o.max_connections_per_address = 8;
  RunningServer srv(o);
  const int port = srv.server->web_port();
  // Browsers through the proxy, each WebSocket a connection of the proxy's.
  auto through_proxy = [&](const std::string& browser) {
    int fd = open_client(port);
    // The browser's address is the last entry in X-Forwarded-For; the first entry plays no part in
    // the count.
    send_all(fd, upgrade_request(port, "X-Forwarded-For: 198.51.100.1, " + browser + "\r\n"));
    return fd;
  };
  auto status = [](int fd) {
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && read_some(fd, &ch, 1) == 1) head += ch;
    return parse_reply(head).status;
  };
  std::vector<int> fds;
  // Twelve browsers behind one proxy all pass, more than eight from the proxy's own address,
  // because each counts as itself.
  for (int i = 1; i <= 12; ++i) {
    fds.push_back(through_proxy("203.0.113." + std::to_string(i)));
    EXPECT_EQ(status(fds.back()), 101) << "browser " << i;
  }
  // Seven more from one browser, plus its first, make eight, which is its limit.
  for (int i = 0; i < 7; ++i) {
    fds.push_back(through_proxy("203.0.113.1"));
    EXPECT_EQ(status(fds.back()), 101) << "connection " << i + 2 << " of one browser";
  }
  int ninth = through_proxy("203.0.113.1");
  // The ninth gets no answer, so the parsed status is 0.
  EXPECT_EQ(status(ninth), 0) << "the ninth of one browser is refused";
  EXPECT_TRUE(logged(srv, "20 ! refused 203.0.113.1: too many connections from this address"));
  // A sender that is no proxy of ours gets nothing for its header: it is itself.
  int direct = connect_from("127.0.0.9", port);
  send_all(direct, upgrade_request(port, "X-Forwarded-For: 203.0.113.99\r\n"));
  EXPECT_EQ(status(direct), 101);
  EXPECT_TRUE(logged(srv, "21 ! connected from 127.0.0.9:"));
  auto log = srv.log_lines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "21 ! forwarded for 203.0.113.99"), 0);
  for (int fd : fds) close_socket(fd);
  close_socket(ninth);
  close_socket(direct);
}

TEST(WebServer, ThePageGoesOutCompressedAndARevisitCostsNoBody) {
  testing::TempDir dir;
  std::string wasm;
  // A pattern that repeats every six bytes compresses to far below a tenth of its 100'000 bytes.
  for (int i = 0; i < 100000; ++i) wasm += static_cast<char>("taluvo"[i % 6] + i % 3);
  // This file name carries a hash-like part, and it is served with the immutable cache header
  // checked below.
  write_file(dir.path / "taluvo.0123abcd.wasm", wasm);
  RunningServer srv(web_options(dir.path));
  const int port = srv.server->web_port();
  const std::string get = "GET /taluvo.0123abcd.wasm HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  HttpReply plain = http(port, get + "\r\n");
  // Among several offered encodings the server answers with gzip; without Accept-Encoding the body
  // is sent plain.
  HttpReply packed = http(port, get + "Accept-Encoding: gzip, deflate, br\r\n\r\n");
  ASSERT_EQ(plain.status, 200);
  ASSERT_EQ(packed.status, 200);
  EXPECT_EQ(plain.body, wasm);
  EXPECT_EQ(plain.headers.count("content-encoding"), 0u);
  EXPECT_EQ(packed.headers["content-encoding"], "gzip");
  EXPECT_LT(packed.body.size(), wasm.size() / 10);
  EXPECT_EQ(packed.headers["vary"], "Accept-Encoding");
  EXPECT_EQ(packed.headers["cache-control"], "public, max-age=31536000, immutable");
  z_stream z{};
  // A window of 15 plus 16 tells zlib to expect a gzip wrapper.
  inflateInit2(&z, 15 + 16);
  // The output is sized to the original, so Z_FINISH must reach the stream's end with exactly that
  // many bytes.
  std::string decoded(wasm.size(), '\0');
  z.next_in = reinterpret_cast<Bytef*>(packed.body.data());
  z.avail_in = static_cast<uInt>(packed.body.size());
  z.next_out = reinterpret_cast<Bytef*>(decoded.data());
  z.avail_out = static_cast<uInt>(decoded.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  inflateEnd(&z);
  EXPECT_TRUE(decoded == wasm) << "the same bytes once decoded";
  // Sending the ETag back in If-None-Match gets 304 with no body and the same ETag.
  HttpReply again = http(
      port, get + "Accept-Encoding: gzip\r\nIf-None-Match: " + packed.headers["etag"] + "\r\n\r\n");
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(again.headers["etag"], packed.headers["etag"]);
  // The log records the 304 together with the encoding chosen.
  EXPECT_TRUE(logged(srv, "3 ! GET /taluvo.0123abcd.wasm 304 gzip"));
}

}  // namespace
}  // namespace taluvo::server
