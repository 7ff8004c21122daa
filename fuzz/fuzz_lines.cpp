// Arbitrary bytes from the server, framed into lines and dispatched to the real handlers; after
// every line the frame's inputs are worked out as a frame would, without drawing pixels, so
// that this runs thousands of times a second. fuzz_frame draws the frames too.
#include <cstdint>

#include "fuzz/client_harness.h"
#include "net/line_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taluvo;
  fuzz::Session s;
  // The input's length picks the read size and the line cap, so real lines serve as seeds
  // unchanged and lines split across reads and over-long lines are covered too. Small reads
  // cost a buffer's worth of work each, so only a third of the inputs get them.
  std::size_t chunk = size % 3 == 0 ? size % 17 + 1 : 1 << 16;
  std::size_t max_line = size % 5 == 0 ? 512 : kMaxLineBytes;
  fuzz::run_stream(s, {reinterpret_cast<const char*>(data), size}, chunk, max_line,
                   [&] { fuzz::check_frame_inputs(s); });
  return 0;
}
