#include "net/net_client.h"

#include "net/line_reader.h"
#include "net/socket.h"

namespace taluvo {

NetClient::NetClient(const std::string& host, int port, std::string player_name,
                     std::optional<std::string> token, std::function<void(nlohmann::json)> on_state,
                     std::function<void(nlohmann::json)> on_game_over,
                     std::function<void(nlohmann::json)> on_events,
                     std::function<void(nlohmann::json)> on_ack)
    : player_name_(std::move(player_name)),
      token_(std::move(token)),
      handlers_{std::move(on_state), std::move(on_game_over), std::move(on_events),
                std::move(on_ack)} {
  std::string error;
  sock_ = connect_tcp(host, port, &error);
  if (sock_ < 0) throw ConnectError(host + ":" + std::to_string(port) + ": " + error);
  connected_ = true;
}

NetClient::~NetClient() {
  if (sock_ >= 0) shutdown_socket(sock_);
  if (receiver_.joinable()) receiver_.join();
  if (sock_ >= 0) close_socket(sock_);
}

void NetClient::run() {
  say_hello();
  LineReader reader([fd = sock_](char* buf, std::size_t n) { return read_some(fd, buf, n); });
  std::string line;
  for (;;) {
    LineReader::Status status = reader.next(line);
    if (status == LineReader::Status::TooLong) continue;
    if (status != LineReader::Status::Line || !take_line(line)) break;
  }
  connected_ = false;
}

void NetClient::say_hello() {
  ordered_json hello;
  hello["type"] = "hello";
  hello["name"] = player_name_;
  hello["token"] = token_ ? ordered_json(*token_) : ordered_json(nullptr);
  send(hello);
}

bool NetClient::take_line(std::string_view line) {
  // A handler that throws must not take the process down; the line is dropped instead.
  LineOutcome outcome;
  try {
    outcome = dispatch_line(line, handlers_);
  } catch (const std::exception&) {
    outcome = LineOutcome::Skipped;
  }
  return outcome != LineOutcome::End;
}

void NetClient::send(const ordered_json& message) {
  std::string bytes = write_line(message);
  auto deadline = std::chrono::steady_clock::now() + kSendLimit;
  // A plain mutex tried until the deadline: sends rarely meet, and a stuck one is waited for
  // at most the limit.
  std::unique_lock<std::mutex> lock(send_mutex_, std::try_to_lock);
  while (!lock.owns_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.try_lock();
  }
  if (send_stuck_) return;
  std::size_t sent = send_until(sock_, bytes, deadline);
  // A line cut off would garble the next one, and a peer that took nothing for that long
  // takes nothing more: from now on sends go nowhere, as on a lost connection.
  if (sent < bytes.size()) send_stuck_ = true;
}

void NetClient::play(std::int64_t card) {
  ordered_json m;
  m["type"] = "play";
  m["card"] = card;
  send(m);
}

void NetClient::set_ready(bool value) {
  ordered_json m;
  m["type"] = "ready";
  m["value"] = value;
  send(m);
}

void NetClient::reset_game() {
  ordered_json m;
  m["type"] = "reset";
  send(m);
}

}  // namespace taluvo
