#pragma once
// What the web port's and the admin port's transports share: one HTTP request per connection.
// The head is gathered (at most kMaxRequestHead bytes), parsed and answered once; whatever comes
// after the answer is read away, and the connection ends once the answer is out.
#include <memory>
#include <string>
#include <string_view>

#include "server/http.h"
#include "server/transport.h"

namespace taluvo::server {

class RequestTransport : public Transport {
 public:
  void take(std::string_view bytes, std::size_t max_lines, TransportSink& sink) final;
  bool pending() const final { return false; }
  void ended(TransportSink& sink) final {
    if (!answered_) sink.close({});  // an answer on its way still goes out
  }
  bool joins_game() const final { return false; }
  std::shared_ptr<const std::string> wrap(std::shared_ptr<const std::string> line,
                                          std::size_t& framing) const final {
    framing = 0;
    return line;
  }
  std::string_view silence() const final { return "closed: no request in time"; }

 protected:
  // The parsed request, and the bytes that came after its head.
  virtual void answer(const HttpRequest& request, std::string_view rest, TransportSink& sink) = 0;
  // A small error answer; `what` names the request in the log.
  static void fail(TransportSink& sink, const std::string& what, int status);
  bool answered() const { return answered_; }

 private:
  std::string head_;  // the request head so far
  bool answered_ = false;
};

}  // namespace taluvo::server
