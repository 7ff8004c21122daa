#pragma once
// A real server on an ephemeral loopback port with its traffic log in a fresh directory, and a
// bare line client for talking to it. Every read has a time limit, so a fault fails the test
// instead of hanging it.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/line_reader.h"
#include "net/socket.h"
#include "server/server.h"
#include "support/server_child.h"
#include "support/test_socket.h"
#include "support/wait.h"

namespace taluvo::server::testing {

struct TempDir {
  TempDir() {
    // Apart from the folders of other test programs running at the same time.
    static const unsigned run = std::random_device{}();
    static int counter = 0;
    path = std::filesystem::temp_directory_path() /
           ("taluvo-server-test-" + std::to_string(run) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

struct RunningServer {
  explicit RunningServer(ServerOptions o = {}) : log_path(dir.path / "traffic.log") {
    o.host = "127.0.0.1";
    o.port = 0;
    o.log_path = log_path.string();
    server = std::make_unique<Server>(o);
    server->start();
  }
  ~RunningServer() { server->stop(); }
  int port() const { return server->port(); }

  // The log's entries, one per line, up to everything logged so far.
  std::vector<std::string> log_lines() const {
    server->flush_log();
    std::ifstream in(log_path, std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  TempDir dir;
  std::filesystem::path log_path;
  std::unique_ptr<Server> server;
};

// Waits (with a generous limit) until `done` holds for the server's log entries.
inline bool wait_for_log(const RunningServer& srv,
                         const std::function<bool(const std::vector<std::string>&)>& done) {
  return taluvo::testing::wait_until([&] { return done(srv.log_lines()); });
}

// Waits until the log holds an entry that starts with `prefix` (true) or the limit passes.
inline bool logged(const RunningServer& srv, const std::string& prefix) {
  return wait_for_log(srv, [&](const std::vector<std::string>& log) {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  });
}

using taluvo::testing::connect_from;

class RawClient {
 public:
  explicit RawClient(int port, int rcvbuf = 0) : RawClient(port, "127.0.0.1", rcvbuf) {}
  RawClient(int port, const std::string& from, int rcvbuf = 0) {
    fd_ = connect_from(from, port, rcvbuf);
    if (fd_ >= 0) taluvo::testing::set_receive_timeout(fd_, 10);
    reader_ = std::make_unique<LineReader>(
        [fd = fd_](char* buf, std::size_t n) { return read_some(fd, buf, n); });
  }
  ~RawClient() { close_now(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool ok() const { return fd_ >= 0; }
  void stop_sending() { taluvo::testing::shut_write(fd_); }
  bool send(std::string_view bytes) { return fd_ >= 0 && send_all(fd_, bytes); }

  // Closes at once; with `reset`, the peer sees a connection reset instead of an orderly end.
  void close_now(bool reset = false) {
    if (fd_ < 0) return;
    if (reset) {
      taluvo::testing::close_reset(fd_);
    } else {
      close_socket(fd_);
    }
    fd_ = -1;
  }

  // The next message, or null when the stream ends or stays silent for the time limit.
  nlohmann::json next() {
    std::string line;
    for (;;) {
      LineReader::Status s = reader_->next(line);
      if (s == LineReader::Status::TooLong) continue;
      if (s != LineReader::Status::Line) {
        ended_ = s == LineReader::Status::End;
        return nullptr;
      }
      received.push_back(nlohmann::json::parse(line));
      return received.back();
    }
  }

  // Reads until a message satisfies `pred` (returned) or the stream ends (null).
  nlohmann::json until(const std::function<bool(const nlohmann::json&)>& pred,
                       std::size_t max_messages = 10000) {
    for (std::size_t i = 0; i < max_messages; ++i) {
      nlohmann::json m = next();
      if (m.is_null() || pred(m)) return m;
    }
    return nullptr;
  }

  nlohmann::json until_type(const std::string& type) {
    return until([&](const nlohmann::json& m) { return m["type"] == type; });
  }

  void hello(const std::string& name, const std::string& token = "") {
    nlohmann::json t = token.empty() ? nlohmann::json(nullptr) : nlohmann::json(token);
    send("{\"type\": \"hello\", \"name\": \"" + name + "\", \"token\": " + t.dump() + "}\n");
  }

  // Plays the lowest card whenever a state says this seat is awaited; true at "game_over".
  bool play_to_the_end() {
    std::int64_t played_round = -1;
    for (int i = 0; i < 10000; ++i) {
      nlohmann::json m = next();
      if (m.is_null()) return false;
      if (m["type"] == "game_over") return true;
      if (m["type"] != "state" || !m["game_active"].get<bool>()) continue;
      for (const auto& w : m["waiting_for"]) {
        if (w == m["you_index"] && !m["hand"].empty() && m["round"] != played_round) {
          played_round = m["round"];
          send("{\"type\": \"play\", \"card\": " + m["hand"][0].dump() + "}\n");
        }
      }
    }
    return false;
  }

  // True once the server has closed the stream (not merely gone silent).
  bool ended() const { return ended_; }

  std::vector<nlohmann::json> received;

 private:
  int fd_ = -1;
  bool ended_ = false;
  std::unique_ptr<LineReader> reader_;
};

// True when the server ends the stream; false when it sends something or stays silent.
inline bool closed_by_server(RawClient& c) {
  return c.next().is_null() && c.ended();
}

}  // namespace taluvo::server::testing
