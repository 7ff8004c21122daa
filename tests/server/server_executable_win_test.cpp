// The server executable on Windows: its banner, a game, bad options.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "server_fixture.h"
#include "support/child_process.h"

namespace taluvo::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using taluvo::testing::ChildProcess;
using taluvo::testing::kWaitLimit;
using taluvo::testing::wait_until;
using testing::RawClient;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The executable in a folder of its own, its output in a file there; the port from its banner.
struct Started {
  explicit Started(std::vector<std::string> args)
      : dir(fs::current_path() / "server-artifacts" /
            ::testing::UnitTest::GetInstance()->current_test_info()->name()) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    args.insert(args.end(), {"--port", "0", "--seed", "5"});
    child = std::make_unique<ChildProcess>(TALUVO_SERVER_EXE, args, dir, dir / "out.txt",
                                           dir / "err.txt");
    const std::string prefix = "listening on 127.0.0.1:";
    wait_until([&] { return out().find(prefix) != std::string::npos; });
    if (std::size_t at = out().find(prefix); at != std::string::npos) {
      port = std::stoi(out().substr(at + prefix.size()));
    }
  }
  std::string out() const { return read_file(dir / "out.txt"); }
  bool printed(const std::string& text) const {
    return wait_until([&] { return out().find(text) != std::string::npos; });
  }

  fs::path dir;
  std::unique_ptr<ChildProcess> child;
  int port = 0;
};

// Console events cannot be sent to another process under wine (GenerateConsoleCtrlEvent fails
// there with or without a console of its own), so Ctrl+C and Ctrl+Break are not tried here.
TEST(ServerExecutable, PrintsItsBannerAndServes) {
  Started s({"--bots", "2"});
  ASSERT_GT(s.port, 0) << s.out();
  EXPECT_NE(s.out().find("(bots 2, seed 5, rounds 10)"), std::string::npos) << s.out();
  RawClient anna(s.port);
  anna.hello("Anna");
  json state = anna.until_type("state");
  ASSERT_FALSE(state.is_null());
  EXPECT_EQ(state["names"], json({"Anna", "Bot 1", "Bot 2"}));
  EXPECT_TRUE(s.child->running());
}

TEST(ServerExecutable, RejectsBadOptions) {
  const std::vector<std::string> cases[] = {
      {"--bots", "10"}, {"--port", "x"},  {"--rounds", "0"}, {"--rounds", "11"},
      {"--nope", "1"},  {"--seed", "-1"}, {"--port"},
  };
  fs::path dir = fs::current_path();
  for (const auto& args : cases) {
    ChildProcess child(TALUVO_SERVER_EXE, args, dir, {}, dir / "bad-options.txt");
    EXPECT_EQ(child.wait(kWaitLimit), std::optional<int>(2)) << args[0];
  }
}

}  // namespace
}  // namespace taluvo::server
