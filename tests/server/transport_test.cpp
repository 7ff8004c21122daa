// Each transport with bytes alone: what comes out as lines, answers and closes for what goes in,
// in any pieces; the page files with their cache; which Host names the web port answers.
#include "server/transport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "server/hosts.h"
#include "server/http.h"
#include "server/page_files.h"
#include "server/proxies.h"
#include "server/websocket.h"
#include "server_fixture.h"
#include "support/transport_driver.h"
#include "tests/common/platform.h"

namespace taluvo::server {
namespace {

using testing::TempDir;

using Events = std::vector<std::string>;
using taluvo::testing::Recorder;

// Feeds raw bytes to each transport in pieces of varying size and with per-turn budgets, then
// compares the events a Recorder collects: lines, notes, sends, upgrades and closes. Covers the
// line, WebSocket and HTTP transports. Also covers the helpers the HTTP side uses: the
// forwarded-address rules of TrustedProxies, the PageFiles cache with gzip, ETags and long-lived
// names, and the Host name check. Client frames are built by hand, masked as a browser would send
// them. drive passes the piece size, the budget and whether the peer ends after the input to the
// shared transport driver.
std::vector<std::string> drive(std::unique_ptr<Transport> t, const std::string& input,
                               std::size_t piece, std::size_t budget = 16, bool end = false) {
  return taluvo::testing::drive(std::move(t), input, {{piece}, budget, end, false});
}

// Bytes in, what the transport reports out; `end`: the peer ends its side after them.
struct ByteCase {
  const char* what;
  std::string input;
  bool end;
  Events events;
};

// ---- game lines over TCP ----

TEST(LineTransport, LinesInAnyPiecesWithinTheBudgetAndTheLastLineAtTheEnd) {
  // The transport is made with a limit of 16, so only the line of 20 x's is dropped with a note
  // and the next line still arrives; "close " is a close with an empty reason.
  const ByteCase cases[] = {
      {"lines", "a\nb\r\nc\r", false, {"line a", "line b", "line c"}},
      {"more lines than a turn takes",
       "1\n2\n3\n4\n5\n",
       false,
       {"line 1", "line 2", "line 3", "line 4", "line 5"}},
      {"over the limit, then a line",
       std::string(20, 'x') + "\nok\n",
       false,
       {"note ignored: line over the length limit", "line ok"}},
      {"the last line at the end", "a\nlast", true, {"line a", "line last", "close "}},
      {"nothing but the end", "", true, {"close "}},
  };
  for (const auto& c : cases) {
    // Pieces of 1 and 3 split lines and CR LF pairs, while 1000 sends everything at once; a budget
    // of 1 forces the five lines over several turns.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
      for (std::size_t budget : {std::size_t{1}, std::size_t{16}}) {
        EXPECT_EQ(drive(make_line_transport(16), c.input, piece, budget, c.end), c.events)
            << c.what << ", pieces of " << piece << ", " << budget << " a turn";
      }
    }
  }
  auto t = make_line_transport(16);
  // Starts at 9 so the check below proves that wrap sets it to 0 rather than leaving it alone.
  std::size_t framing = 9;
  auto line = std::make_shared<const std::string>("{}\n");
  // Compared as shared pointers: the very same string object comes back.
  EXPECT_EQ(t->wrap(line, framing), line) << "a line goes out as it is";
  EXPECT_EQ(framing, 0u);
  EXPECT_TRUE(t->joins_game());
  EXPECT_EQ(t->goodbye(), "");
}

TEST(LineTransport, KeepsWhatATurnDidNotTakeAndAsksForMore) {
  auto t = make_line_transport(16);
  Recorder r;
  // A budget of 2 stops after two lines; the third stays buffered and pending reports it.
  t->take("1\n2\n3\n", 2, r);
  EXPECT_EQ(r.events, (Events{"line 1", "line 2"}));
  EXPECT_TRUE(t->pending());
  // An empty piece asks the transport to go on with what it kept.
  t->take({}, 2, r);
  EXPECT_EQ(r.events.back(), "line 3");
  EXPECT_FALSE(t->pending());
}

// ---- WebSocket ----

// A client's frame: `first` is FIN, reserved bits and opcode; the payload masked.
std::string frame(std::uint8_t first, const std::string& payload) {
  std::string f(1, static_cast<char>(first));
  std::size_t n = payload.size();
  // Lengths up to 125 fit in the second byte beside the mask bit 0x80; longer ones use the marker
  // 126 and a 16-bit big-endian length, so 9000 goes out as 0xFE, 0x23, 0x28.
  if (n < 126) {
    f += static_cast<char>(0x80 | n);
  } else {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n);
  }
  // A fixed masking key; payload byte i is XORed with key byte i mod 4, which i & 3 picks.
  const char key[4] = {'\x12', '\x34', '\x56', '\x78'};
  f.append(key, 4);
  for (std::size_t i = 0; i < n; ++i) f += static_cast<char>(payload[i] ^ key[i & 3]);
  return f;
}

std::string close_payload(std::uint16_t code, const std::string& reason = {}) {
  // The code goes first as two big-endian bytes, so 1001 becomes 0x03 0xE9, followed by the reason
  // bytes.
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code)} + reason;
}

// First frame bytes: 0x80 is FIN and the low four bits are the opcode, so kTextMore is a text
// frame without FIN and kEnd a final continuation frame.
constexpr std::uint8_t kText = 0x81, kTextMore = 0x01, kEnd = 0x80, kBinary = 0x82, kClose = 0x88,
                       kPing = 0x89;

struct WsCase {
  const char* what;
  std::string input;
  Events events;
  std::uint16_t goodbye;  // the code our closing frame carries
};

TEST(WebSocketTransport, LinesPongsAndClosesWithTheCodeThatSaysWhy) {
  // The expected pong event carries the frame encode_frame builds for the ping's own payload.
  const std::string pong = "pong 1 " + encode_frame(Opcode::Pong, "p2");
  const WsCase cases[] = {
      {"lines across frames",
       frame(kTextMore, "a\nb") + frame(kEnd, "c\n"),
       {"line a", "line bc"},
       1000},
      {"a ping answered", frame(kPing, "p2") + frame(kText, "x\n"), {pong, "line x"}, 1000},
      {"a close echoes its code after the lines before it",
       frame(kText, "a\nrest") + frame(kClose, close_payload(1001)),
       {"line a", "line rest", "close "},
       1001},
      {"a close without a code", frame(kClose, ""), {"close "}, 1000},
      {"a close inside a fragmented message drops its unfinished end",
       frame(kTextMore, "a\nb\xc3") + frame(kClose, close_payload(1000)),
       {"line a", "close "},
       1000},
      {"codes 1012 to 1014 are valid", frame(kClose, close_payload(1014, "bye")), {"close "}, 1014},
      {"a reserved code", frame(kClose, close_payload(1005)), {"close closed: broken frame"}, 1002},
      {"a code never to be sent",
       frame(kClose, close_payload(1015)),
       {"close closed: broken frame"},
       1002},
      {"a close reason that is not UTF-8",
       frame(kClose, close_payload(1000, "\xff")),
       {"close closed: text that is not UTF-8"},
       1007},
      {"binary",
       frame(kText, "a\n") + frame(kBinary, "b\n"),
       {"line a", "close closed: binary frame"},
       1003},
      {"text that is not UTF-8: the line before it counts, the bad one does not",
       frame(kText, "ok\nbad \xc3\x28\n"),
       {"line ok", "close closed: text that is not UTF-8"},
       1007},
      {"a character split across frames is fine",
       frame(kTextMore, "\xc3") + frame(kEnd, "\xb6\n"),
       {"line \xc3\xb6"},
       1000},
      {"a message that ends inside a character",
       frame(kText, "a\n\xe2\x82") + frame(kText, "\xac\n"),
       {"line a", "close closed: text that is not UTF-8"},
       1007},
      {"a surrogate",
       frame(kText, "\xed\xa0\x80\n"),
       {"close closed: text that is not UTF-8"},
       1007},
      {"too big",
       frame(kText, std::string(9000, 'x')),
       {"close closed: frame over the size limit"},
       1009},
  };
  for (const WsCase& c : cases) {
    // Pieces of 1 and 5 split frame headers, masks and UTF-8 sequences; the last size sends the
    // whole input at once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, c.input.size()}) {
      auto t = make_websocket_transport(4096);
      Recorder r;
      Transport* seen = t.get();
      // After each piece, empty takes drain whatever the budget of 16 left pending, so the way the
      // input is split never changes the events.
      for (std::size_t at = 0; at < c.input.size(); at += piece) {
        seen->take(std::string_view(c.input).substr(at, piece), 16, r);
        while (seen->pending()) seen->take({}, 16, r);
      }
      EXPECT_EQ(r.events, c.events) << c.what << ", pieces of " << piece;
      // The goodbye is compared as a whole closing frame: 1000 where the input gave no code, the
      // echoed code for a valid close, and 1002, 1003, 1007 or 1009 for the faults.
      EXPECT_EQ(seen->goodbye(), close_frame(c.goodbye)) << c.what;
    }
  }
}

TEST(WebSocketTransport, EachLineOneFrameAndGoingAwaySaysSo) {
  auto t = make_websocket_transport(4096);
  std::size_t framing = 0;
  auto wire = t->wrap(std::make_shared<const std::string>("{}\n"), framing);
  // 0x81 marks a final text frame and 0x03 is its unmasked length, so framing counts those two
  // header bytes.
  EXPECT_EQ(*wire, std::string("\x81\x03{}\n", 5));
  EXPECT_EQ(framing, 2u);
  t->going_away();
  EXPECT_EQ(t->goodbye(), close_frame(kCloseGoingAway));
  Recorder r;
  // After going_away the closing code stays the going-away one, and an end without a closing frame
  // still reports a close with no reason.
  t->ended(r);  // the peer went without a closing frame
  EXPECT_EQ(r.events, Events{"close "});
}

// ---- HTTP ----

struct Site {
  Site()
      : files(dir.path),
        hosts({"game.example.org"}, "127.0.0.1", nullptr),
        proxies({"127.0.0.1", "10.0.0.0/8"}) {
    // The page that GET / resolves to, as the /taluvo.html notes show.
    std::ofstream(dir.path / "taluvo.html", std::ios::binary) << "<!doctype html>\n";
    // Built last, after the members it points to exist.
    site = WebSite{&files, &hosts, &proxies, 4096};
  }
  TempDir dir;
  PageFiles files;
  HostCheck hosts;
  TrustedProxies proxies;
  WebSite site;
};

// A complete WebSocket upgrade request for /taluvo from an allowed Host; its key yields the accept
// value that the upgrade case expects.
const std::string kUpgrade =
    "GET /taluvo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUpgrade: websocket\r\n"
    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";

TEST(HttpTransport, OneRequestGetsItsAnswerOrBecomesAWebSocket) {
  Site s;
  // The expected answer head comes from PageFiles itself, so these cases test the transport rather
  // than the header text.
  const std::string page = "send " + *s.files.get("taluvo.html").head;
  const std::string forbidden = "send " + error_response(403);
  // An HTTP/1.0 request without a Host header reaches the file lookup and gets 404, not 403. A
  // refused Host gets 403 even with a matching Origin. A head longer than kMaxRequestHead gets
  // 431.
  const ByteCase cases[] = {
      {"the page",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n",
       false,
       {"note GET /taluvo.html 200", page, "send <!doctype html>\n", "close when sent"}},
      {"the page by our name",
       "GET / HTTP/1.1\r\nHost: Game.Example.org.\r\n\r\n",
       false,
       {"note GET /taluvo.html 200", page, "send <!doctype html>\n", "close when sent"}},
      {"HEAD: no body",
       "HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n",
       false,
       {"note HEAD /taluvo.html 200", page, "close when sent"}},
      {"a rebound name",
       "GET / HTTP/1.1\r\nHost: evil.example:8080\r\n\r\n",
       false,
       {"note GET /taluvo.html 403", forbidden, "close when sent"}},
      {"a rebound name with its own origin",
       "GET /taluvo HTTP/1.1\r\nHost: evil.example:8080\r\nOrigin: http://evil.example:8080\r\n"
       "Upgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
       false,
       {"note GET /taluvo 403", forbidden, "close when sent"}},
      {"no such file",
       "GET /nope.js HTTP/1.0\r\n\r\n",
       false,
       {"note GET /nope.js 404", "send " + error_response(404), "close when sent"}},
      {"a head too long",
       "GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHead, 'x') + "\r\n\r\n",
       false,
       {"note request head 431", "send " + error_response(431), "close when sent"}},
      {"not HTTP",
       "hello\r\n\r\n",
       false,
       {"note request 400", "send " + error_response(400), "close when sent"}},
      {"gone before asking", "GET / HTTP/1.1\r\n", true, {"close "}},
      {"gone after asking: the answer still goes out",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       true,
       {"note GET /taluvo.html 200", page, "send <!doctype html>\n", "close when sent"}},
      {"the upgrade, and the lines right behind it",
       kUpgrade + frame(kText, "hi\n"),
       false,
       {"note websocket", "send " + upgrade_response("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), "upgrade",
        "line hi"}},
      {"bytes after an answer are read away",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET / HTTP/1.1\r\n\r\n",
       false,
       {"note GET /taluvo.html 200", page, "send <!doctype html>\n", "close when sent"}},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.input.size()}) {
      EXPECT_EQ(drive(make_http_transport(s.site, "192.0.2.1"), c.input, piece, 16, c.end),
                c.events)
          << c.what << ", pieces of " << piece;
    }
  }
}

TEST(HttpTransport, BehindATrustedProxyTheClientIsTheRightmostEntryNotItselfAProxy) {
  Site s;
  const std::string head = "GET / HTTP/1.1\r\nHost: game.example.org\r\n";
  const struct {
    const char* what;
    std::string peer;
    std::string forwarded;  // the header lines
    std::string client;     // empty: the peer's own address counts, nothing is settled
  } cases[] = {
      {"the proxy names the browser", "127.0.0.1", "X-Forwarded-For: 203.0.113.5\r\n",
       "203.0.113.5"},
      {"forged entries in front change nothing", "127.0.0.1",
       "X-Forwarded-For: 1.2.3.4, 5.6.7.8, 203.0.113.5\r\n", "203.0.113.5"},
      {"a chain of trusted proxies is passed over", "127.0.0.1",
       "X-Forwarded-For: 1.2.3.4, 203.0.113.5, 10.1.2.3\r\n", "203.0.113.5"},
      {"several headers read as one list", "10.9.9.9",
       "X-Forwarded-For: 1.2.3.4\r\nx-forwarded-for: 2001:DB8::1 , 10.0.0.2\r\n", "2001:db8::1"},
      {"all of them proxies: the first", "127.0.0.1", "X-Forwarded-For: 10.0.0.1, 10.0.0.2\r\n",
       "10.0.0.1"},
      {"no header: the proxy itself", "127.0.0.1", "", "127.0.0.1"},
      {"garbage where the client should be: the proxy itself", "127.0.0.1",
       "X-Forwarded-For: 1.2.3.4, <script>\r\n", "127.0.0.1"},
      {"from anyone else the header is ignored", "198.51.100.7", "X-Forwarded-For: 203.0.113.5\r\n",
       ""},
  };
  for (const auto& c : cases) {
    auto t = make_http_transport(s.site, c.peer);
    // Only a trusted peer waits for an address from the headers.
    EXPECT_EQ(t->awaits_address(), !c.client.empty()) << c.what;
    Events events = taluvo::testing::drive(std::move(t), head + c.forwarded + "\r\n", {});
    ASSERT_FALSE(events.empty()) << c.what;
    if (c.client.empty()) {
      EXPECT_EQ(events[0], "note GET /taluvo.html 200") << c.what;
    } else {
      // The forwarded address is reported before the request's note.
      EXPECT_EQ(events[0], "forwarded for " + c.client) << c.what;
      EXPECT_EQ(events[1], "note GET /taluvo.html 200") << c.what;
    }
  }
  // An address that may open no more connections gets no answer: the loop closes it.
  Recorder r;
  r.refuse_forwarded = true;
  make_http_transport(s.site, "127.0.0.1")
      ->take(head + "X-Forwarded-For: 203.0.113.5\r\n\r\n", 16, r);
  EXPECT_EQ(r.events, Events{"forwarded for 203.0.113.5"});
}

TEST(TrustedProxies, AddressesAndNetworksOrARefusal) {
  TrustedProxies p({"192.0.2.10", "10.0.0.0/8", "2001:db8::/32", "172.16.0.0/12"});
  const std::pair<const char*, bool> cases[] = {
      {"192.0.2.10", true},      {"192.0.2.11", false},
      {"10.255.0.1", true},      {"11.0.0.1", false},
      {"2001:db8:ff::1", true},  {"2001:db9::1", false},
      {"172.31.255.255", true},  {"172.32.0.0", false},
      {"::ffff:10.1.1.1", true}, {"", false},
      {"not an address", false},
  };
  for (const auto& [ip, trusted] : cases) EXPECT_EQ(p.trusted(ip), trusted) << ip;
  // Prefixes beyond 32 or 128 bits, an empty prefix, trailing junk and a host name are all refused
  // at construction.
  for (const char* bad : {"10.0.0.0/33", "10.0.0.0/", "example.org", "10.0.0.0/8x", "::1/129"}) {
    EXPECT_THROW(TrustedProxies({bad}), std::invalid_argument) << bad;
  }
}

// ---- page files ----

TEST(PageFiles, KeepsAFileWhileItStaysTheSameAndServesOnlyPlainFilesOfTheFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir.path / "sub");
  std::ofstream(dir.path / "taluvo.js", std::ios::binary) << "var a = 1;\n";
  std::ofstream(dir.path / "outside", std::ios::binary) << "secret\n";
  taluvo::testing::make_symlink(dir.path / "outside", dir.path / "link.js");  // none under wine
  PageFiles files(dir.path);

  PageAnswer a = files.get("taluvo.js");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(*a.body, "var a = 1;\n");
  // Content-Length 11 is the byte count of "var a = 1;\n".
  for (const char* header : {"Content-Type: text/javascript\r\n", "Content-Length: 11\r\n",
                             "Vary: Accept-Encoding\r\n", "Cache-Control: no-cache\r\n"}) {
    EXPECT_NE(a.head->find(header), std::string::npos) << header << " in\n" << *a.head;
  }
  for (int i = 0; i < 100; ++i) {
    // Even turns ask for the head only and get no body; odd turns must get the same shared body
    // pointer as the first answer.
    PageAnswer again =
        files.get("taluvo.js", {.head_only = i % 2 == 0, .gzip = false, .if_none_match = {}});
    EXPECT_EQ(again.body, i % 2 == 0 ? nullptr : a.body) << "one copy for everyone";
  }
  EXPECT_EQ(files.reads(), 1u) << "read once while unchanged";

  // A new content of another size, then of the same size with a new time: read again.
  std::ofstream(dir.path / "taluvo.js", std::ios::binary) << "var a = 22;\n";
  // The new text is 12 bytes against the old 11, so its size alone shows the change.
  EXPECT_EQ(*files.get("taluvo.js").body, "var a = 22;\n");
  std::ofstream(dir.path / "taluvo.js", std::ios::binary) << "var b = 33;\n";
  // The third text also has 12 bytes, so the write time is pushed 5 seconds later to make the
  // change show by time alone.
  std::filesystem::last_write_time(
      dir.path / "taluvo.js",
      std::filesystem::last_write_time(dir.path / "taluvo.js") + std::chrono::seconds(5));
  EXPECT_EQ(*files.get("taluvo.js").body, "var b = 33;\n");
  EXPECT_EQ(files.reads(), 3u);

  // A subdirectory and a symbolic link that points outside the folder get 404, the same as a
  // missing name.
  const std::pair<const char*, int> refused[] = {
      {"missing.js", 404}, {"sub", 404}, {"link.js", 404}};
  for (const auto& [name, status] : refused) {
    EXPECT_EQ(files.get(name).status, status) << name;
  }
  std::filesystem::remove(dir.path / "taluvo.js");
  EXPECT_EQ(files.get("taluvo.js").status, 404) << "gone is gone, whatever was kept";
  EXPECT_EQ(PageFiles("").get("taluvo.html").status, 404) << "no folder, no files";
}

TEST(PageFiles, ACacheSmallerThanTheFolderKeepsServingEveryFileWhole) {
  TempDir dir;
  for (char c : std::string("abc"))
    std::ofstream(dir.path / std::string(1, c), std::ios::binary) << std::string(600, c);
  // A 1000-byte cache can hold at most one of the 600-byte files at a time, yet every answer must
  // still be the whole file.
  PageFiles files(dir.path, 1000);
  for (int round = 0; round < 3; ++round) {
    for (char c : std::string("abc")) {
      PageAnswer a = files.get(std::string(1, c));
      ASSERT_EQ(a.status, 200);
      EXPECT_EQ(*a.body, std::string(600, c));
      EXPECT_LE(files.cached_bytes(), 1000u);
    }
  }
}

std::string gunzip(const std::string& packed) {
  z_stream z{};
  // 15 + 16 asks for the largest window and makes zlib expect a gzip wrapper.
  inflateInit2(&z, 15 + 16);
  // One inflate call into a buffer twenty times the input plus 1024 bytes; output that does not
  // fit leaves the stream unfinished, which reads as not gzip.
  std::string out(packed.size() * 20 + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "(not gzip)";
}

std::string header_of(const std::string& head, const std::string& name) {
  std::size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  // Skips the CR LF, the name and ": "; because the search needs a CR LF in front, the status line
  // never matches.
  at += name.size() + 4;
  return head.substr(at, head.find("\r\n", at) - at);
}

TEST(PageFiles, GzipOnceForThoseWhoTakeItWithATagPerFormAndNotModifiedForARevisit) {
  TempDir dir;
  std::string js;
  // Highly repetitive text, so gzip must shrink it below a quarter of its size.
  for (int i = 0; i < 2000; ++i)
    js += "var v" + std::to_string(i % 17) + " = " + std::to_string(i) + ";\n";
  std::ofstream(dir.path / "taluvo.js", std::ios::binary) << js;
  std::ofstream(dir.path / "icon.png", std::ios::binary) << std::string(5000, 'p');
  PageFiles files(dir.path);
  PageAnswer plain = files.get("taluvo.js");
  PageAnswer packed =
      files.get("taluvo.js", {.head_only = false, .gzip = true, .if_none_match = {}});
  ASSERT_EQ(packed.status, 200);
  EXPECT_TRUE(packed.gzip);
  EXPECT_LT(packed.body->size(), js.size() / 4);
  EXPECT_EQ(gunzip(*packed.body), js) << "the same bytes once decoded";
  EXPECT_EQ(header_of(*packed.head, "Content-Encoding"), "gzip");
  EXPECT_EQ(header_of(*packed.head, "Content-Length"), std::to_string(packed.body->size()));
  EXPECT_EQ(header_of(*plain.head, "Content-Encoding"), "");
  std::string plain_tag = header_of(*plain.head, "ETag"),
              packed_tag = header_of(*packed.head, "ETag");
  EXPECT_NE(plain_tag, packed_tag) << "each form its own strong tag";
  // Twenty more gzip requests must reuse the one compressed body.
  for (int i = 0; i < 20; ++i)
    files.get("taluvo.js", {.head_only = false, .gzip = true, .if_none_match = {}});
  EXPECT_EQ(files.compressions(), 1u) << "compressed once";

  // If-None-Match gets 304 when it lists the tag of the requested form, or is *. The gzip tag sent
  // with a plain request gets a full 200, and so does a tag of older content.
  const struct {
    const char* what;
    bool gzip;
    std::string if_none_match;
    int status;
  } revisits[] = {
      {"its own tag", true, packed_tag, 304},
      {"among others", true, "\"0000\", " + packed_tag, 304},
      {"any", false, "*", 304},
      {"the other form's tag", false, packed_tag, 200},
      {"a tag of an older file", true, "\"0123456789abcdef0123456789abcdef-gz\"", 200},
  };
  for (const auto& r : revisits) {
    PageAnswer a = files.get(
        "taluvo.js", {.head_only = false, .gzip = r.gzip, .if_none_match = r.if_none_match});
    EXPECT_EQ(a.status, r.status) << r.what;
    if (r.status == 304) {
      EXPECT_EQ(a.body, nullptr) << r.what;
      // rfind at position 0 checks that the head begins with this status line.
      EXPECT_EQ(a.head->rfind("HTTP/1.1 304 Not Modified\r\n", 0), 0u) << r.what;
      EXPECT_EQ(header_of(*a.head, "Content-Length"), "") << r.what;
      EXPECT_NE(header_of(*a.head, "ETag"), "") << r.what;
    }
  }

  // A picture gains nothing from gzip; a newer NAME.gz beside a file is taken as it is.
  EXPECT_FALSE(files.get("icon.png", {.head_only = false, .gzip = true, .if_none_match = {}}).gzip);
  // The compressed body is written back as NAME.gz; the two substr parts only rejoin the same
  // bytes.
  std::string made =
      *files.get("taluvo.js", {.head_only = false, .gzip = true, .if_none_match = {}}).body;
  std::ofstream(dir.path / "taluvo.js.gz", std::ios::binary)
      << made.substr(0, 10) << made.substr(10);
  std::ofstream(dir.path / "taluvo.js", std::ios::binary) << js;  // the file anew, its .gz after it
  // The .gz is dated one second after the file, so it counts as newer; a fresh PageFiles must
  // serve it without compressing anything.
  std::filesystem::last_write_time(
      dir.path / "taluvo.js.gz",
      std::filesystem::last_write_time(dir.path / "taluvo.js") + std::chrono::seconds(1));
  PageFiles fresh(dir.path);
  EXPECT_EQ(*fresh.get("taluvo.js", {.head_only = false, .gzip = true, .if_none_match = {}}).body,
            made);
  EXPECT_EQ(fresh.compressions(), 0u);
}

TEST(PageFiles, NamesWithAContentHashAreCachedForAYear) {
  // As these names show, 8 or 16 lowercase hex digits between a stem and the extension mark a
  // hashed name; 7 digits, uppercase digits or a missing stem do not.
  const std::pair<const char*, bool> names[] = {
      {"taluvo.3f9a1c0d.wasm", true}, {"taluvo.0123456789abcdef.js", true},
      {"taluvo.js", false},           {"taluvo.html", false},
      {"taluvo.3f9a1c0.wasm", false}, {"taluvo.3F9A1C0D.wasm", false},
      {".3f9a1c0d.js", false},        {"3f9a1c0d.js", false},
  };
  TempDir dir;
  for (const auto& [name, hashed] : names) {
    EXPECT_EQ(content_hashed(name), hashed) << name;
    std::ofstream(dir.path / name, std::ios::binary) << "x";
  }
  PageFiles files(dir.path);
  // 31536000 seconds is 365 days.
  EXPECT_EQ(header_of(*files.get("taluvo.3f9a1c0d.wasm").head, "Cache-Control"),
            "public, max-age=31536000, immutable");
  EXPECT_EQ(header_of(*files.get("taluvo.html").head, "Cache-Control"), "no-cache");
  // A q of zero in any spelling refuses gzip, a positive q accepts it, * accepts it, and x-gzip is
  // not taken as gzip.
  const std::pair<const char*, bool> encodings[] = {
      {"gzip", true},
      {"deflate, gzip;q=1.0, br", true},
      {"GZIP", true},
      {"*", true},
      {"br", false},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"", false},
      {"gzip;q=0.5", true},
      {"x-gzip", false},
  };
  for (const auto& [value, accepted] : encodings) EXPECT_EQ(accepts_gzip(value), accepted) << value;
}

// ---- Host names ----

TEST(HostCheck, OurNamesAndAddressesPassARebindingNameDoesNot) {
  // The source counts its calls in asked and returns the list as it stands, so a later push_back
  // is seen.
  std::vector<std::string> interfaces = {"127.0.0.1", "::1", "192.0.2.7", "2001:db8::7"};
  int asked = 0;
  auto source = [&] {
    ++asked;
    return interfaces;
  };
  // Bound to loopback with one name, to all interfaces with no names, and to one LAN address.
  HostCheck loopback({"game.example.org"}, "127.0.0.1", source);
  HostCheck everywhere({}, "0.0.0.0", source);
  HostCheck lan({}, "192.0.2.7", source);
  const struct {
    const char* host;
    bool loopback, everywhere, lan;
  } cases[] = {
      {"127.0.0.1:8080", true, true, false},
      {"127.0.0.1", true, true, false},
      {"localhost:8080", true, true, false},
      {"LOCALHOST.", true, true, false},
      {"app.localhost", true, true, false},
      {"[::1]:8080", false, true, false},
      {"[::ffff:127.0.0.1]:8080", true, true, false},
      {"192.0.2.7:8080", false, true, true},
      {"[2001:DB8::7]", false, true, false},
      {"game.example.org", true, false, false},
      {"Game.Example.Org:443", true, false, false},
      {"evil.example:8080", false, false, false},
      {"192.0.2.8", false, false, false},
      {"127.0.0.2", false, false, false},
      {"game.example.org.evil.example", false, false, false},
      {"", false, false, false},
      {"localhost:80x", false, false, false},
      {"[::1", false, false, false},
      {"::1", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loopback.allows(c.host), c.loopback) << c.host << " on 127.0.0.1";
    EXPECT_EQ(everywhere.allows(c.host), c.everywhere) << c.host << " on 0.0.0.0";
    EXPECT_EQ(lan.allows(c.host), c.lan) << c.host << " on 192.0.2.7";
  }
  // An address the machine gains later is known once it is asked again.
  interfaces.push_back("198.51.100.1");
  // Waits a little over a second before the new address is checked, and by then it must be known.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_TRUE(everywhere.allows("198.51.100.1:8080"));
  int before = asked;
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(everywhere.allows("203.0.113.9"));
  EXPECT_LE(asked - before, 1) << "a stranger's guesses do not make it ask every time";
}

}  // namespace
}  // namespace taluvo::server
