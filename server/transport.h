#pragma once
// How a connection speaks. A transport turns the bytes a peer sends into game lines or into an
// answer, wraps the game's lines for the wire, and says goodbye its own way; it owns whatever
// state only its kind of connection needs. The event loop reaches a connection only through
// this interface, and tests drive each transport with bytes alone.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/line_splitter.h"

namespace taluvo::server {

class Transport;
class PageFiles;
class HostCheck;
class TrustedProxies;
struct Metrics;

// What a transport reports while it takes bytes: the event loop implements it for one
// connection, tests record it.
class TransportSink {
 public:
  // A game line, without its line end.
  virtual void line(std::string_view line) = 0;
  // Something for the traffic log.
  virtual void note(std::string_view text) = 0;
  // Bytes of the transport's own (an answer's head or body, a frame of its own).
  virtual void send(std::shared_ptr<const std::string> bytes) = 0;
  // The answer to the newest of `pings` pings that came at once; only the newest answer
  // waiting is kept, and the pings count like lines.
  virtual void pong(std::shared_ptr<const std::string> frame, std::size_t pings) = 0;
  // Closes the connection now; `why`, when not empty, goes to the log.
  virtual void close(std::string_view why) = 0;
  // Closes the connection once everything queued is out.
  virtual void close_when_sent() = 0;
  // From now on the connection speaks `next`, which is handed the bytes that came after.
  virtual void upgrade(std::unique_ptr<Transport> next, std::string_view rest) = 0;
  // The connection came through a trusted proxy for the client at `ip`: it counts as theirs
  // from now on. False when that address may open no more connections (it is then closed).
  virtual bool forwarded_for(const std::string& ip) = 0;

 protected:
  ~TransportSink() = default;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Takes what the peer sent and reports at most `max_lines` lines, keeping the rest for the
  // next call; `bytes` is empty when only that rest is asked for. New bytes come only while
  // nothing is kept.
  virtual void take(std::string_view bytes, std::size_t max_lines, TransportSink& sink) = 0;
  // Bytes are kept that may hold further lines.
  virtual bool pending() const = 0;
  // The peer ended its side of the stream.
  virtual void ended(TransportSink& sink) = 0;

  // What it speaks, for the metrics: "game", "http", "websocket" or "admin".
  virtual std::string_view name() const = 0;
  // Whether the connection sits at the table: it must say hello and gets the game's lines.
  virtual bool joins_game() const = 0;
  // Whether the connection's own address is yet to be learnt (from a trusted proxy's header):
  // until then it counts against no address.
  virtual bool awaits_address() const { return false; }
  // A game line with its line feed as it goes on the wire; `framing` gets how many bytes of
  // the result wrap the line.
  virtual std::shared_ptr<const std::string> wrap(std::shared_ptr<const std::string> line,
                                                  std::size_t& framing) const = 0;
  // The server is stopping.
  virtual void going_away() {}
  // The last bytes before the connection closes, sent when the stream is between pieces.
  virtual std::string goodbye() const { return {}; }
  // What the log says when the connection was silent too long.
  virtual std::string_view silence() const = 0;
};

// Hands the lines a splitter finds to a sink; one over the length limit is only noted.
struct LinesTo {
  TransportSink& sink;
  void operator()(LineSplitter::Kind kind, std::string_view line) const;
};

// Game lines over TCP, each at most `max_line` bytes.
std::unique_ptr<Transport> make_line_transport(std::size_t max_line);

// The game lines over a WebSocket: one text frame per line to the browser, and the browser's
// text frames taken as one stream of lines.
std::unique_ptr<Transport> make_websocket_transport(std::size_t max_line);

// What the web port serves: the page's files to the host names it answers, and the WebSocket.
struct WebSite {
  PageFiles* files = nullptr;
  const HostCheck* hosts = nullptr;
  const TrustedProxies* proxies = nullptr;  // none: nobody's header is believed
  std::size_t max_line = 4096;
  Metrics* metrics = nullptr;  // page requests and 304s are counted there
};

// One HTTP request: a file of the page, an error, or the upgrade to a WebSocket. `peer_ip` is
// the address the connection came from.
std::unique_ptr<Transport> make_http_transport(const WebSite& site, const std::string& peer_ip);

// What the admin port answers: whether the server is serving (else stopping), and its metrics.
struct AdminSite {
  std::function<bool()> serving;
  std::function<std::string()> metrics;
};

// One request to the admin port: GET /healthz (200 serving, 503 stopping) or GET /metrics.
std::unique_ptr<Transport> make_admin_transport(const AdminSite& site);

}  // namespace taluvo::server
