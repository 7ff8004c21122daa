// Arbitrary bytes as the request head of the web port, and after an upgrade as the WebSocket
// behind it: the same bytes in any pieces give the same answer, there is at most one answer, and
// its status is one the server means to give.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/server_harness.h"
#include "server/hosts.h"
#include "server/page_files.h"
#include "server/proxies.h"

namespace {

struct Site {
  Site() {
    dir = std::filesystem::temp_directory_path() / "taluvo-fuzz-http-page";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "taluvo.html") << "<!doctype html>\n";
    std::ofstream(dir / "taluvo.js") << "var x;\n";
  }
  std::filesystem::path dir;
  taluvo::server::PageFiles files{dir};
  taluvo::server::HostCheck hosts{{"game.example.org"}, "127.0.0.1", nullptr};
  taluvo::server::TrustedProxies proxies{{"127.0.0.1"}};
  taluvo::server::WebSite site{&files, &hosts, &proxies, 512};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taluvo;
  static Site s;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> events = fuzz::same_in_every_split(
      input, [] { return server::make_http_transport(s.site, "127.0.0.1"); });
  int answers = 0;
  for (const std::string& e : events) {
    if (e == "close when sent" || e == "upgrade") ++answers;
    if (e.rfind("send HTTP/1.1 ", 0) == 0) {
      int status = std::stoi(e.substr(14, 3));
      static constexpr int kKnown[] = {101, 200, 400, 403, 404, 405, 426, 431, 500, 505};
      if (std::find(std::begin(kKnown), std::end(kKnown), status) == std::end(kKnown)) {
        std::abort();
      }
    }
  }
  if (answers > 1) std::abort();
  return 0;
}
