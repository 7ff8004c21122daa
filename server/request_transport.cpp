/*
 * Gathers a connection's bytes until the request head ends, then parses and answers it once.
 * answered_ turns every later call into a no-op, so bytes after the head reach answer() only as
 * `rest`.
 */
#include "server/request_transport.h"

namespace taluvo::server {

void RequestTransport::take(std::string_view bytes, std::size_t, TransportSink& sink) {
  if (answered_) return;
  head_.append(bytes);
  std::optional<std::size_t> end = request_head_end(head_);
  // A finished head is measured up to its end, so body bytes arriving with it do not trip the 431.
  if (end ? *end > kMaxRequestHead : head_.size() > kMaxRequestHead) {
    answered_ = true;
    head_.clear();
    return fail(sink, "request head", 431);
  }
  if (!end) return;
  std::string all = std::move(head_);
  // A moved-from string is left in a valid but unspecified state; clear() makes it empty.
  head_.clear();
  answered_ = true;
  HeadError error = HeadError::None;
  std::optional<HttpRequest> request =
      parse_request_head(std::string_view(all).substr(0, *end), error);
  if (!request) return fail(sink, "request", error == HeadError::Version ? 505 : 400);
  answer(*request, std::string_view(all).substr(*end), sink);
}

void RequestTransport::fail(TransportSink& sink, const std::string& what, int status) {
  sink.note(what + " " + std::to_string(status));
  sink.send(std::make_shared<const std::string>(error_response(status)));
  sink.close_when_sent();
}

}  // namespace taluvo::server
