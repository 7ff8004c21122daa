// The update's readers of outside input: the version document, a signature file, an archive
// entry's name, an executable's header, and the archive itself.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "update/check.h"
#include "update/executable.h"
#include "update/extract.h"
#include "update/signature.h"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
  static fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "taluvo_fuzz_update_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

void check_entry_target(std::string_view name) {
  std::string t = taluvo::entry_target(name);
  if (!t.empty() && (t.front() == '/' || t.back() == '/')) std::abort();
  if (t.find('\\') != std::string::npos) std::abort();
  std::string_view rest = t;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") std::abort();
    rest = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  taluvo::UpdateCheckResult r = taluvo::read_version_document(input, "https://h/b.zip", "0.0.14");
  if (r.zip_url.empty() || (r.available && (r.latest.empty() || r.latest == "0.0.14"))) {
    std::abort();
  }
  check_entry_target(input);

  fs::path file = scratch() / "file";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  // Any text as a signature, or as a key, must simply not verify.
  if (taluvo::verify_minisign(file, input,
                              "RWTzTKQ06IKPKD9mI4OAaU6OaOg7W+y/7W2KKcx9xAwP/2rI9xUqlmKj",
                              "taluvo version 0.0.15 linux-x86_64") ||
      taluvo::verify_minisign(file, input, input, "taluvo version 0.0.15 linux-x86_64")) {
    std::abort();
  }
  // Any header names one of the known platforms or none, and only from its first bytes.
  std::optional<std::string> platform = taluvo::executable_platform(input);
  if (platform && *platform != "linux-x86_64" && *platform != "linux-aarch64" &&
      *platform != "windows-x86_64" && *platform != "windows-aarch64") {
    std::abort();
  }
  if (platform != taluvo::executable_platform(input.substr(0, taluvo::kExecutableHeadBytes))) {
    std::abort();
  }

  // Any bytes as an archive's last ones, from its start or from further in: locators then point
  // before, into and past them.
  taluvo::directory_claim(input, 0);
  taluvo::directory_claim(input, 1000);

  fs::path out = scratch() / "out";
  fs::create_directories(out);
  taluvo::extract_archive(file, out, 1 << 20);
  std::error_code ec;
  fs::remove_all(out, ec);
  return 0;
}
