#pragma once
// The one connection to the game server: sends the client's lines and runs the receiver
// thread that reads the server's lines and hands them to the handlers.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "net/dispatch.h"
#include "net/line_writer.h"

namespace taluvo {

class ConnectError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class NetClient {
 public:
  // Opens the connection on the calling thread; throws ConnectError when no address accepts.
  NetClient(const std::string& host, int port, std::string player_name,
            std::optional<std::string> token, std::function<void(nlohmann::json)> on_state,
            std::function<void(nlohmann::json)> on_game_over,
            std::function<void(nlohmann::json)> on_events,
            std::function<void(nlohmann::json)> on_ack);
  // The program itself ends with the process and never runs this; tests do, to stop the
  // receiver and close the connection.
  ~NetClient();
  NetClient(const NetClient&) = delete;
  NetClient& operator=(const NetClient&) = delete;

  // Starts the receiver: on a thread of its own that runs run() (net_client_thread.cpp), or in
  // the page, which has no threads, on its socket's events (net_client_web.cpp).
  void start();
  // Says hello, then hands every line received to the handlers until the stream ends.
  void run();
  void send(const ordered_json& message);
  void play(std::int64_t card);
  void set_ready(bool value);
  void reset_game();
  bool connected() const { return connected_.load(); }

 private:
  void say_hello();
  // Hands one received line to the handlers; false when it ends the receiver.
  bool take_line(std::string_view line);

  int sock_ = -1;
  std::string player_name_;
  std::optional<std::string> token_;
  Handlers handlers_;
  std::atomic<bool> connected_{false};
  // A send waits this long at most, for the lock and for the write together: the UI thread
  // sends, and a server that stops reading must not freeze the window.
  static constexpr std::chrono::milliseconds kSendLimit{1000};
  std::mutex send_mutex_;
  bool send_stuck_ = false;  // under send_mutex_: a line did not go out in time
  std::thread receiver_;
};

}  // namespace taluvo
