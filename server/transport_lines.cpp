// Game lines over TCP: the stream is the lines, each going out as it is.
#include "server/transport.h"

namespace taluvo::server {
namespace {

class LineTransport final : public Transport {
 public:
  explicit LineTransport(std::size_t max_line) : lines_(max_line) {}

  // Kept bytes are fed first; new bytes come only while nothing is kept, so one of the two is
  // always empty and they never need joining.
  void take(std::string_view bytes, std::size_t max_lines, TransportSink& sink) override {
    std::string kept = std::move(held_);
    std::string_view data = kept.empty() ? bytes : std::string_view(kept);
    // feed reports how many bytes it used; what is left is a partial line or the lines beyond
    // max_lines.
    std::size_t used = lines_.feed(data, max_lines, LinesTo{sink});
    // Copied before `kept` is destroyed, since `data` may point into it.
    held_.assign(data.substr(used));
  }
  bool pending() const override { return !held_.empty(); }
  void ended(TransportSink& sink) override {
    // The splitter reports whatever it still holds before the connection is closed.
    lines_.finish(LinesTo{sink});
    sink.close({});
  }

  std::string_view name() const override { return "game"; }
  bool joins_game() const override { return true; }
  std::shared_ptr<const std::string> wrap(std::shared_ptr<const std::string> line,
                                          std::size_t& framing) const override {
    // Lines go out exactly as given, with no framing bytes.
    framing = 0;
    return line;
  }
  std::string_view silence() const override { return "closed: no hello in time"; }

 private:
  LineSplitter lines_;
  std::string held_;  // read, but beyond the lines taken so far
};

}  // namespace

void LinesTo::operator()(LineSplitter::Kind kind, std::string_view line) const {
  // An over-long line reaches only the traffic log, never the game.
  if (kind == LineSplitter::Kind::TooLong) {
    sink.note("ignored: line over the length limit");
  } else {
    sink.line(line);
  }
}

std::unique_ptr<Transport> make_line_transport(std::size_t max_line) {
  return std::make_unique<LineTransport>(max_line);
}

}  // namespace taluvo::server
