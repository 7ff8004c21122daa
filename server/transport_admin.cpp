// The admin port: one HTTP request per connection, /healthz and /metrics, for the host's own
// monitoring. It carries no game and serves no page.
#include "server/http.h"
#include "server/transport.h"

namespace taluvo::server {
namespace {

class AdminTransport final : public Transport {
 public:
  explicit AdminTransport(const AdminSite& site) : site_(site) {}

  void take(std::string_view bytes, std::size_t, TransportSink& sink) override {
    if (answered_) return;
    head_.append(bytes);
    std::optional<std::size_t> end = request_head_end(head_);
    if (end ? *end > kMaxRequestHead : head_.size() > kMaxRequestHead) return reply(sink, 431, {});
    if (!end) return;
    HeadError error = HeadError::None;
    std::optional<HttpRequest> request =
        parse_request_head(std::string_view(head_).substr(0, *end), error);
    if (!request) return reply(sink, error == HeadError::Version ? 505 : 400, {});
    std::string_view path = target_path(request->target);
    bool head = request->method == "HEAD";
    if (request->method != "GET" && !head) return reply(sink, 405, {});
    if (path == "/healthz") {
      bool serving = site_.serving();
      return reply(sink, serving ? 200 : 503, serving ? "ok\n" : "stopping\n", head);
    }
    if (path == "/metrics") return reply(sink, 200, site_.metrics(), head);
    reply(sink, 404, {});
  }
  bool pending() const override { return false; }
  void ended(TransportSink& sink) override {
    if (!answered_) sink.close({});
  }

  std::string_view name() const override { return "admin"; }
  bool joins_game() const override { return false; }
  std::shared_ptr<const std::string> wrap(std::shared_ptr<const std::string> line,
                                          std::size_t& framing) const override {
    framing = 0;
    return line;
  }
  std::string_view silence() const override { return "closed: no request in time"; }

 private:
  void reply(TransportSink& sink, int status, std::string body, bool head_only = false) {
    answered_ = true;
    head_.clear();
    if (status != 200 && status != 503) {
      sink.send(std::make_shared<const std::string>(error_response(status)));
      return sink.close_when_sent();
    }
    std::string type = status == 200 && body != "ok\n" ? "text/plain; version=0.0.4; charset=utf-8"
                                                       : "text/plain; charset=utf-8";
    sink.send(std::make_shared<const std::string>(response_head(status, type, body.size())));
    if (!head_only) sink.send(std::make_shared<const std::string>(std::move(body)));
    sink.close_when_sent();
  }

  const AdminSite& site_;
  std::string head_;
  bool answered_ = false;
};

}  // namespace

std::unique_ptr<Transport> make_admin_transport(const AdminSite& site) {
  return std::make_unique<AdminTransport>(site);
}

}  // namespace taluvo::server
