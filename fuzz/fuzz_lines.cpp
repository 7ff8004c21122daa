// Arbitrary bytes from the server: framed into lines, dispatched to the real handlers, and a
// frame composed after every line, so whatever a hostile server sends must leave a drawable
// client state behind.
#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "client/frame.h"
#include "client/handlers.h"
#include "net/dispatch.h"
#include "net/line_reader.h"
#include "view/view.h"

using namespace taluvo;

namespace {

struct World {
  Fonts fonts;
  SDL_Surface* screen = nullptr;
};

World& world() {
  static World* w = [] {
    SDL_Init(SDL_INIT_TIMER);
    TTF_Init();
    auto* created = new World{open_fonts(), nullptr};
    created->screen = SDL_CreateRGBSurfaceWithFormat(0, 1024, 768, 32, SDL_PIXELFORMAT_RGB888);
    return created;
  }();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  ClientState st;
  FrameContext ctx{st, {}, w.fonts.font.get(), w.fonts.log_font.get(), "0.0.14", {}};
  Handlers handlers{
      [&](nlohmann::json m) { on_state(st, std::move(m)); },
      [&](nlohmann::json m) { on_game_over(st, std::move(m), 1000); },
      [&](nlohmann::json m) { on_events(st, m); },
      [&](nlohmann::json m) { on_ack(st, m, nullptr); },
  };
  // The first byte picks the read size, so lines split across reads are covered too.
  std::size_t chunk = size ? (data[0] % 16) + 1 : 1;
  std::size_t pos = size ? 1 : 0;
  LineReader reader(
      [&](char* buf, std::size_t n) -> ssize_t {
        std::size_t k = std::min({n, chunk, size - pos});
        std::memcpy(buf, data + pos, k);
        pos += k;
        return static_cast<ssize_t>(k);
      },
      4096);
  std::string line;
  std::uint64_t now = 0;
  for (;;) {
    auto status = reader.next(line);
    if (status == LineReader::Status::TooLong) continue;
    if (status != LineReader::Status::Line) break;
    if (dispatch_line(line, handlers) == LineOutcome::End) break;
    begin_frame(ctx);
    compose_frame(w.screen, ctx, now += 2500);
  }
  return 0;
}
