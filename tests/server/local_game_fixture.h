#pragma once
// The server program in local-game mode in a folder of its own (local-game-artifacts/<test>/
// beside the test program, kept for a look after a failure), with the stand-in client of
// tests/server/stand_in_client.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "server_fixture.h"
#include "support/child_process.h"
#include "support/loopback_peer.h"
#include "support/wait.h"

namespace taluvo::server::testing {

namespace fs = std::filesystem;
using taluvo::testing::ChildProcess;
using taluvo::testing::wait_until;

// A port nothing listens on, found by binding one and letting it go.
inline int free_port() {
  int port = 0;
  int fd = taluvo::testing::listen_on_loopback(port);
  close_socket(fd);
  return port;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class LocalGame : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::current_path() / "local-game-artifacts" / info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  void start(int port, const std::string& mode, std::string client = TALUVO_STAND_IN_EXE) {
    std::ofstream(dir_ / "stand_in.cfg")
        << port << " " << mode << " " << taluvo::testing::open_inheritable() << "\n";
    server_ = std::make_unique<ChildProcess>(
        TALUVO_SERVER_EXE,
        std::vector<std::string>{"--local-game", client, "--host", "127.0.0.1", "--port",
                                 std::to_string(port), "--bots", "3"},
        dir_, dir_ / "server.out", dir_ / "server.err");
    ASSERT_TRUE(server_->started());
  }

  std::string out() const { return read_file(dir_ / "server.out"); }
  std::string err() const { return read_file(dir_ / "server.err"); }
  std::string client() const { return read_file(dir_ / "stand_in.out"); }
  bool client_wrote(const std::string& text) {
    return wait_until([&] { return client().find(text) != std::string::npos; });
  }
  void release() { std::ofstream(dir_ / "release") << "1"; }

  fs::path dir_;
  std::unique_ptr<ChildProcess> server_;
};

// What the stand-in got from a game server: an ack with a token, then a state that names the
// computer players; it was started without arguments and inherited nothing of ours.
inline void expect_joined(const std::string& client) {
  EXPECT_NE(client.find("arguments: 0"), std::string::npos) << client;
  EXPECT_NE(client.find("holds the test's: no"), std::string::npos) << client;
  EXPECT_NE(client.find("< {\"type\": \"ack\", \"token\": \""), std::string::npos) << client;
  EXPECT_NE(client.find("\"type\": \"state\""), std::string::npos) << client;
  EXPECT_NE(client.find("\"Bot 3\""), std::string::npos) << client;
}

}  // namespace taluvo::server::testing
