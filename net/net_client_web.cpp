// The receiver in the page, which has no threads: after the hello, each event of the socket
// takes what has arrived and hands every whole line to the handlers, with the line grammar and
// cap of LineReader. Nothing here waits.
#include <memory>
#include <vector>

#include "net/line_reader.h"
#include "net/line_splitter.h"
#include "net/net_client.h"
#include "net/socket_web.h"

namespace taluvo {
namespace {

struct Receiving {
  LineSplitter lines{kMaxLineBytes};
  std::vector<char> chunk = std::vector<char>(64 * 1024);
  bool ended = false;
};

}  // namespace

void NetClient::start() {
  say_hello();
  auto r = std::make_shared<Receiving>();
  int fd = sock_;
  watch_socket(fd, [this, fd, r] {
    auto on_line = [this, &r](LineSplitter::Kind kind, std::string_view line) {
      if (!r->ended && kind == LineSplitter::Kind::Line && !take_line(line)) r->ended = true;
    };
    while (!r->ended) {
      std::ptrdiff_t n = receive_now(fd, r->chunk.data(), r->chunk.size());
      if (n == kNoBytesYet) return;
      if (n > 0) {
        r->lines.feed(std::string_view(r->chunk.data(), static_cast<std::size_t>(n)),
                      static_cast<std::size_t>(-1), on_line);
        continue;
      }
      if (n == 0) r->lines.finish(on_line);
      r->ended = true;
    }
    connected_ = false;
    unwatch_socket(fd);
  });
}

}  // namespace taluvo
