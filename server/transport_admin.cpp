// The admin port: one HTTP request per connection, /healthz and /metrics, for the host's own
// monitoring. It carries no game and serves no page.
#include "server/request_transport.h"

namespace taluvo::server {
namespace {

class AdminTransport final : public RequestTransport {
 public:
  explicit AdminTransport(const AdminSite& site) : site_(site) {}
  std::string_view name() const override { return "admin"; }

 private:
  void answer(const HttpRequest& request, std::string_view, TransportSink& sink) override {
    std::string_view path = target_path(request.target);
    bool head = request.method == "HEAD";
    // HEAD gets the same head as GET but no body; any other method is answered 405.
    if (request.method != "GET" && !head) return fail(sink, "admin", 405);
    if (path == "/healthz") {
      bool serving = site_.serving();
      // serving() is asked again on each request, so health turns 503 as soon as the server starts
      // stopping.
      return reply(sink, serving ? 200 : 503, serving ? "ok\n" : "stopping\n",
                   "text/plain; charset=utf-8", head);
    }
    if (path == "/metrics") {
      return reply(sink, 200, site_.metrics(), "text/plain; version=0.0.4; charset=utf-8", head);
    }
    fail(sink, "admin", 404);
  }

  static void reply(TransportSink& sink, int status, std::string body, std::string_view type,
                    bool head_only) {
    // Content-Length is the body's size even for HEAD, so the head matches what a GET would
    // receive.
    sink.send(std::make_shared<const std::string>(response_head(status, type, body.size())));
    if (!head_only) sink.send(std::make_shared<const std::string>(std::move(body)));
    // One request per connection: it closes once the answer has gone out.
    sink.close_when_sent();
  }

  // Held by reference: the AdminSite must outlive every transport made from it.
  const AdminSite& site_;
};

}  // namespace

std::unique_ptr<Transport> make_admin_transport(const AdminSite& site) {
  return std::make_unique<AdminTransport>(site);
}

}  // namespace taluvo::server
