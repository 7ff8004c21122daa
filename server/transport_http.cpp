// The web port's request: a file of the page, an error, or the upgrade to the game's WebSocket.
#include "server/hosts.h"
#include "server/http.h"
#include "server/metrics.h"
#include "server/page_files.h"
#include "server/proxies.h"
#include "server/request_transport.h"
#include "server/websocket.h"

namespace taluvo::server {
namespace {

class HttpTransport final : public RequestTransport {
 public:
  HttpTransport(const WebSite& site, const std::string& peer_ip)
      : site_(site),
        peer_ip_(peer_ip),
        behind_proxy_(site.proxies && site.proxies->trusted(peer_ip)) {}

  std::string_view name() const override { return "http"; }
  bool awaits_address() const override { return behind_proxy_ && !answered(); }

 private:
  void answer(const HttpRequest& request, std::string_view rest, TransportSink& sink) override {
    // Settled before anything else: from here on every rule counts the client, not the proxy.
    if (behind_proxy_) {
      std::vector<std::string_view> forwarded;
      for (const auto& [name, value] : request.headers) {
        if (equal_ignoring_case(name, "X-Forwarded-For")) forwarded.push_back(value);
      }
      if (!sink.forwarded_for(site_.proxies->client(peer_ip_, forwarded))) return;
    }
    // Only names that passed the check reach the log, not whatever the peer sent.
    std::optional<std::string> file = page_file(request.target);
    std::string what = request.method.substr(0, 16) + " " +
                       (target_path(request.target) == "/taluvo" ? "/taluvo"
                        : file                                   ? "/" + *file
                                                                 : "(other)");
    // A name that is not ours is a page elsewhere reaching us through a rebound address.
    std::optional<std::string_view> host = request.header("Host");
    if (host && !site_.hosts->allows(*host)) return fail(sink, what, 403);
    WebAnswer reply = answer_request(request);
    switch (reply.kind) {
      case WebAnswer::Kind::Error:
        return fail(sink, what, reply.status);
      case WebAnswer::Kind::File: {
        PageRequest asked;
        asked.head_only = reply.head_only;
        asked.gzip = accepts_gzip(request.header("Accept-Encoding").value_or(""));
        asked.if_none_match = request.header("If-None-Match").value_or("");
        PageAnswer page = site_.files->get(reply.file, asked);
        if (site_.metrics) {
          ++site_.metrics->page_requests;
          site_.metrics->page_not_modified += page.status == 304;
        }
        if (page.status != 200 && page.status != 304) return fail(sink, what, page.status);
        sink.note(what + " " + std::to_string(page.status) + (page.gzip ? " gzip" : ""));
        sink.send(std::move(page.head));
        if (page.body) sink.send(std::move(page.body));
        return sink.close_when_sent();
      }
      case WebAnswer::Kind::Upgrade:
        sink.note("websocket");
        sink.send(std::make_shared<const std::string>(upgrade_response(reply.accept)));
        return sink.upgrade(make_websocket_transport(site_.max_line), rest);
    }
  }

  const WebSite& site_;
  const std::string peer_ip_;
  const bool behind_proxy_;  // its requests' X-Forwarded-For is believed
};

}  // namespace

std::unique_ptr<Transport> make_http_transport(const WebSite& site, const std::string& peer_ip) {
  return std::make_unique<HttpTransport>(site, peer_ip);
}

}  // namespace taluvo::server
