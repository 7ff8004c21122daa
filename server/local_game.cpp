/*
 * Probes a game port by connecting, sending a hello with empty name and null token, and reading
 * the first line of the reply. A watchdog thread shares a mutex-guarded done flag with the reader;
 * if the limit passes first, it sets timed_out and shuts the socket so the blocking read returns.
 * judge_answer then calls the peer a game server only for an ack with a string token; otherwise it
 * describes what it saw.
 */
#include "server/local_game.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "net/socket.h"
#include "server/line_log.h"

namespace taluvo::server {

PortProbe judge_answer(const std::string& got, bool ended, std::chrono::milliseconds limit) {
  // With no CR or LF, npos makes this the whole string.
  std::string line = got.substr(0, got.find_first_of("\r\n"));
  // Exceptions off: bad JSON yields a discarded value, which is not an object.
  nlohmann::json m = nlohmann::json::parse(line, nullptr, false);
  if (m.is_object() && m.contains("type") && m["type"] == "ack" && m.contains("token") &&
      m["token"].is_string()) {
    return {PortProbe::Found::GameServer, {}};
  }
  std::string what;
  if (!got.empty()) {
    what = "it answered \"";
    append_printable(what, std::string_view(got).substr(0, kProbeShownBytes));
    what += got.size() > kProbeShownBytes ? "...\"" : "\"";
  } else if (ended) {
    what = "it closed the connection without a word";
  } else {
    auto ms = limit.count();
    what = "it said nothing in " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
  }
  return {PortProbe::Found::Other, what};
}

PortProbe probe_game_port(const std::string& host, int port, std::chrono::milliseconds limit) {
  std::string error;
  int fd = connect_tcp(host, port, &error);
  if (fd < 0) return {PortProbe::Found::Nothing, error};
  send_all(fd, "{\"type\": \"hello\", \"name\": \"\", \"token\": null}\n");

  // A blocking read, cut short by a watchdog that shuts the socket down when time is up.
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false, timed_out = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!cv.wait_for(lock, limit, [&] { return done; })) {
      timed_out = true;
      shutdown_socket(fd);
    }
  });
  std::string got;
  bool ended = false;
  char buf[512];
  while (got.find_first_of("\r\n") == std::string::npos && got.size() < kProbeMaxBytes) {
    // Caps the total at kProbeMaxBytes.
    ssize_t n = read_some(fd, buf, std::min(sizeof buf, kProbeMaxBytes - got.size()));
    if (n <= 0) {
      ended = true;
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    // A read ended by the watchdog's shutdown counts as silence, not a close.
    ended = ended && !timed_out;
  }
  cv.notify_all();
  watchdog.join();
  close_socket(fd);
  return judge_answer(got, ended, limit);
}

}  // namespace taluvo::server
