// The game lines over a WebSocket. The browser's text frames, however it splits or joins them,
// are one stream of lines; each line of ours goes out as one text frame. Pings are answered,
// the newest only; a close frame is answered with its code, a broken one with the code that
// says what broke.
#include "server/transport.h"
#include "server/websocket.h"

namespace taluvo::server {
namespace {

class WebSocketTransport final : public Transport {
 public:
  explicit WebSocketTransport(std::size_t max_line)
      : frames_(websocket_frame_cap(max_line)), lines_(max_line) {}

  void take(std::string_view bytes, std::size_t max_lines, TransportSink& sink) override {
    std::size_t pings = 0;
    std::string newest;
    if (!bytes.empty()) {
      FrameDecoder::Result got;
      frames_.feed(bytes, got);
      for (FrameDecoder::Control& c : got.controls) {
        if (c.opcode != Opcode::Ping) continue;
        ++pings;
        newest = std::move(c.payload);
      }
      held_ += got.data;
    }
    // Only the newest ping of a burst is answered, which is all a ping asks for.
    if (pings > 0) {
      sink.pong(std::make_shared<const std::string>(encode_frame(Opcode::Pong, newest)), pings);
    }
    std::string kept = std::move(held_);
    std::size_t used = lines_.feed(kept, max_lines, LinesTo{sink});
    held_.assign(std::string_view(kept).substr(used));
    if (held_.empty()) stop_if_stopped(sink);
  }
  bool pending() const override { return !held_.empty(); }
  void ended(TransportSink& sink) override { sink.close({}); }

  std::string_view name() const override { return "websocket"; }
  bool joins_game() const override { return true; }
  std::shared_ptr<const std::string> wrap(std::shared_ptr<const std::string> line,
                                          std::size_t& framing) const override {
    std::string frame = frame_header(Opcode::Text, line->size());
    framing = frame.size();
    frame += *line;
    return std::make_shared<const std::string>(std::move(frame));
  }
  void going_away() override {
    if (!done_) code_ = kCloseGoingAway;
  }
  std::string goodbye() const override { return close_frame(code_); }
  std::string_view silence() const override { return "closed: no hello in time"; }

 private:
  // Once the lines before it are taken: a close frame is answered with its code, a fault ends
  // the connection with the code that says why.
  void stop_if_stopped(TransportSink& sink) {
    if (done_ || !frames_.stopped()) return;
    done_ = true;
    if (std::uint16_t fault = frames_.fault()) {
      code_ = fault;
      switch (fault) {
        case kCloseTooBig:
          return sink.close("closed: frame over the size limit");
        case kCloseUnsupported:
          return sink.close("closed: binary frame");
        case kCloseInvalidData:
          return sink.close("closed: text that is not UTF-8");
        default:
          return sink.close("closed: broken frame");
      }
    }
    // The last line counts when its message ended; a message the close cut off is dropped.
    if (!frames_.in_message()) lines_.finish(LinesTo{sink});
    code_ = frames_.close_code().value_or(kCloseNormal);
    sink.close({});
  }

  FrameDecoder frames_;
  LineSplitter lines_;
  std::string held_;  // decoded, but beyond the lines taken so far
  bool done_ = false;
  std::uint16_t code_ = kCloseNormal;  // what our closing frame says
};

}  // namespace

std::unique_ptr<Transport> make_websocket_transport(std::size_t max_line) {
  return std::make_unique<WebSocketTransport>(max_line);
}

}  // namespace taluvo::server
