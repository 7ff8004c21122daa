// A local game told to stop by a signal (SIGINT or SIGTERM): the server stops serving at once
// and leaves the client running, which then shows that the server is gone.
#include <gtest/gtest.h>
#include <signal.h>

#include "local_game_fixture.h"
#include "server/local_game.h"

namespace taluvo::server {
namespace {

using namespace std::chrono_literals;
using taluvo::testing::kWaitLimit;
using testing::free_port;
using testing::LocalGame;

TEST_F(LocalGame, ASignalStopsServingAtOnceAndLeavesTheClientRunning) {
  const struct {
    const char* name;
    int signal;
  } cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
  for (const auto& c : cases) {
    int port = free_port();
    std::filesystem::remove(dir_ / "stand_in.out");
    std::filesystem::remove(dir_ / "handed_over");
    std::filesystem::remove(dir_ / "release");
    start(port, "successor");
    ASSERT_TRUE(client_wrote("successor: started")) << c.name << out() << err() << client();
    kill(static_cast<pid_t>(server_->id()), c.signal);
    std::optional<int> status = server_->wait(kWaitLimit);
    ASSERT_TRUE(status) << c.name << ": still serving\n" << out();
    EXPECT_EQ(*status, 0) << c.name;
    EXPECT_NE(out().find(std::string("stopped (") + c.name + ")"), std::string::npos) << out();
    EXPECT_EQ(probe_game_port("127.0.0.1", port, 5s).found, PortProbe::Found::Nothing);
    EXPECT_EQ(client().find("successor: done"), std::string::npos) << "the client still runs";
    release();
    EXPECT_TRUE(client_wrote("successor: done")) << c.name;
  }
}

}  // namespace
}  // namespace taluvo::server
