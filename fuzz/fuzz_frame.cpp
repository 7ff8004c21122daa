// The same stream as fuzz_lines, with a whole 1024x768 frame composed after every line:
// whatever a hostile server sends must leave a drawable client state behind. Slow, so it runs
// for a short time.
#include <SDL.h>

#include <cstdint>

#include "fuzz/client_harness.h"
#include "net/line_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taluvo;
  static SDL_Surface* screen = [] {
    (void)fuzz::font();  // initialises SDL and the fonts
    return SDL_CreateRGBSurfaceWithFormat(0, 1024, 768, 32, SDL_PIXELFORMAT_RGB888);
  }();
  fuzz::Session s;
  std::size_t chunk = size % 17 + 1;
  fuzz::run_stream(s, {reinterpret_cast<const char*>(data), size}, chunk, kMaxLineBytes, [&] {
    begin_frame(s.ctx);
    compose_frame(screen, s.ctx, s.now);
  });
  return 0;
}
