// Fetches one URL through the update's own HTTPS code with the default settings (no CA file:
// the system's authorities) and prints "ok <body>" or "failed: <why>". trust_store_test.sh runs it
// under wine against hosts and authorities it sets up for each case.
//
//   update_fetch_probe URL
//
// The URL comes from the wide command line, so a host name outside ASCII arrives intact.
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "common/wide_win.h"
#include "update/https.h"

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 2) {
    std::fprintf(stderr, "usage: update_fetch_probe URL\n");
    return 2;
  }
  std::string url = taluvo::win32::utf8_from_wide(argv[1]);
  LocalFree(argv);

  taluvo::HttpsOptions options;  // ca_file empty: what the default build uses
  options.wait = std::chrono::milliseconds(20000);
  std::string error;
  std::optional<std::string> body = taluvo::fetch_body(url, options, 1 << 16, error);
  if (!body) {
    std::printf("failed: %s\n", error.c_str());
    return 1;
  }
  std::printf("ok %s\n", body->c_str());
  return 0;
}
