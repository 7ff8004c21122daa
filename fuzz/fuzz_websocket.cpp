// Arbitrary bytes from a browser's side of the WebSocket through the codec and the line
// splitter: the same bytes in any pieces give the same lines, pings and close, every line is
// UTF-8 within the length limit, and the answer to a ping is a frame of its own.
#include <cstdint>

#include "common/text.h"
#include "fuzz/server_harness.h"
#include "server/websocket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taluvo;
  constexpr std::size_t kMaxLine = 512;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> events =
      fuzz::same_in_every_split(input, [] { return server::make_websocket_transport(kMaxLine); });
  for (const std::string& e : events) {
    if (e.rfind("line ", 0) == 0) {
      std::string_view line = std::string_view(e).substr(5);
      if (line.size() > kMaxLine || !is_valid_utf8(line)) std::abort();
    } else if (e.rfind("pings ", 0) == 0) {
      std::string frame = e.substr(e.find(" answered ") + 10);
      if (frame.size() > 127 || static_cast<unsigned char>(frame[0]) != 0x8A) std::abort();
    }
  }
  return 0;
}
