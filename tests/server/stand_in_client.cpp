// A stand-in for the game client that a local game's server starts: it says hello to
// 127.0.0.1 on the port stand_in.cfg names (in its working directory), writes what it was sent
// and what it was handed to stand_in.out, and exits. stand_in.cfg holds "PORT MODE HELD":
// MODE "exit:N" ends with status N once a state came; "successor" then hands over to a new run
// of itself, as an update does, and that run ends only once a file "release" appears. HELD is
// what the test holds that no client may inherit.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/process.h"
#include "net/line_reader.h"
#include "net/socket.h"
#include "support/child_process.h"

namespace {

void note(const std::string& line) {
  std::ofstream("stand_in.out", std::ios::app) << line << "\n";
}

int successor() {
  note("successor: started");
  for (int i = 0; i < 6000 && !std::filesystem::exists("release"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  note("successor: done");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::filesystem::exists("handed_over")) return successor();
  int port = 0;
  std::string mode, held;
  std::ifstream("stand_in.cfg") >> port >> mode >> held;
  note("arguments: " + std::to_string(argc - 1));
  note(std::string("holds the test's: ") + (taluvo::testing::holds(held) ? "yes" : "no"));
  (void)argv;

  int fd = taluvo::connect_tcp("127.0.0.1", port);
  if (fd < 0) {
    note("no connection");
    return 9;
  }
  taluvo::send_all(fd, "{\"type\": \"hello\", \"name\": \"Stand-in\", \"token\": null}\n");
  taluvo::LineReader reader(
      [fd](char* buf, std::size_t n) { return taluvo::read_some(fd, buf, n); });
  std::string line;
  for (int i = 0; i < 20 && reader.next(line) == taluvo::LineReader::Status::Line; ++i) {
    note("< " + line);
    if (line.find("\"type\": \"state\"") != std::string::npos) break;
  }
  taluvo::close_socket(fd);
  if (mode == "successor") {
    std::ofstream("handed_over") << "1";
    if (std::optional<std::filesystem::path> self = taluvo::running_executable()) {
      taluvo::start_and_exit(*self);
    }
    return 8;
  }
  note("done");
  return mode.rfind("exit:", 0) == 0 ? std::stoi(mode.substr(5)) : 0;
}
