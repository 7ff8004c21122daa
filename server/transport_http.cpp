// One HTTP request per connection: a file of the page, an error, or the upgrade to the game's
// WebSocket. Whatever comes after the answer is read away; the connection ends once the answer
// is out.
#include "server/hosts.h"
#include "server/http.h"
#include "server/page_files.h"
#include "server/transport.h"
#include "server/websocket.h"

namespace taluvo::server {
namespace {

class HttpTransport final : public Transport {
 public:
  explicit HttpTransport(const WebSite& site) : site_(site) {}

  void take(std::string_view bytes, std::size_t, TransportSink& sink) override {
    if (answered_) return;
    head_.append(bytes);
    std::optional<std::size_t> end = request_head_end(head_);
    if (end ? *end > kMaxRequestHead : head_.size() > kMaxRequestHead) {
      return fail(sink, "request head", 431);
    }
    if (!end) return;
    std::string request_head = std::move(head_);
    head_.clear();
    answered_ = true;
    answer(std::string_view(request_head).substr(0, *end),
           std::string_view(request_head).substr(*end), sink);
  }
  bool pending() const override { return false; }
  void ended(TransportSink& sink) override {
    if (!answered_) sink.close({});  // an answer on its way still goes out
  }

  bool joins_game() const override { return false; }
  std::shared_ptr<const std::string> wrap(std::shared_ptr<const std::string> line,
                                          std::size_t& framing) const override {
    framing = 0;
    return line;
  }
  std::string_view silence() const override { return "closed: no request in time"; }

 private:
  void answer(std::string_view head, std::string_view rest, TransportSink& sink) {
    HeadError error = HeadError::None;
    std::optional<HttpRequest> request = parse_request_head(head, error);
    if (!request) return fail(sink, "request", error == HeadError::Version ? 505 : 400);
    // Only names that passed the check reach the log, not whatever the peer sent.
    std::optional<std::string> file = page_file(request->target);
    std::string what = request->method.substr(0, 16) + " " +
                       (target_path(request->target) == "/taluvo" ? "/taluvo"
                        : file                                    ? "/" + *file
                                                                  : "(other)");
    // A name that is not ours is a page elsewhere reaching us through a rebound address.
    std::optional<std::string_view> host = request->header("Host");
    if (host && !site_.hosts->allows(*host)) return fail(sink, what, 403);
    WebAnswer reply = answer_request(*request);
    switch (reply.kind) {
      case WebAnswer::Kind::Error:
        return fail(sink, what, reply.status);
      case WebAnswer::Kind::File: {
        PageAnswer page = site_.files->get(reply.file, reply.head_only);
        if (page.status != 200) return fail(sink, what, page.status);
        sink.note(what + " 200");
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

  void fail(TransportSink& sink, const std::string& what, int status) {
    answered_ = true;
    head_.clear();
    sink.note(what + " " + std::to_string(status));
    sink.send(std::make_shared<const std::string>(error_response(status)));
    sink.close_when_sent();
  }

  const WebSite& site_;
  std::string head_;  // the request head so far
  bool answered_ = false;
};

}  // namespace

std::unique_ptr<Transport> make_http_transport(const WebSite& site) {
  return std::make_unique<HttpTransport>(site);
}

}  // namespace taluvo::server
