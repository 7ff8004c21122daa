// A local game: what the probe makes of what answers on the game port, and the whole server
// program with --local-game around a stand-in client (tests/server/stand_in_client.cpp). Each
// run keeps its programs' output in local-game-artifacts/<test>/ beside the test program.
#include "server/local_game.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "local_game_fixture.h"

namespace taluvo::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using taluvo::testing::kWaitLimit;
using taluvo::testing::LoopbackPeer;
using testing::expect_joined;
using testing::free_port;
using testing::LocalGame;

// judge_answer gets the bytes read so far, whether the peer ended the connection, and the wait
// limit, so every verdict is checked here without a socket. An ack whose token is a non-empty
// string means a game server, even with a state behind it in the same read; a null token does not.
// For anything else the text quotes the answer with control and non-UTF-8 bytes written as \xNN
// (CR LF becomes \x0d\x0a) and cuts it after 80 characters with "...". With no bytes, `ended`
// alone tells a closed connection from silence.
TEST(LocalGameProbe, JudgesTheFirstLine) {
  const struct {
    const char* label;
    std::string got;
    bool ended;
    PortProbe::Found found;
    std::string what;
  } cases[] = {
      {"an ack with a token", "{\"type\": \"ack\", \"token\": \"ab12\"}\n", false,
       PortProbe::Found::GameServer, ""},
      {"an ack, then a state, in one read",
       "{\"type\": \"ack\", \"token\": \"x\"}\r\n{\"type\": \"state\"}\n", false,
       PortProbe::Found::GameServer, ""},
      {"an ack without a token", "{\"type\": \"ack\", \"token\": null}\n", false,
       PortProbe::Found::Other, "it answered \"{\"type\": \"ack\", \"token\": null}\\x0a\""},
      {"a web server", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", true,
       PortProbe::Found::Other,
       "it answered \"HTTP/1.1 400 Bad Request\\x0d\\x0aContent-Length: 0\\x0d\\x0a\\x0d\\x0a\""},
      {"control bytes and bytes that are no UTF-8", std::string("\x1b[2J\xff\n", 6), true,
       PortProbe::Found::Other, "it answered \"\\x1b[2J\\xff\\x0a\""},
      {"a long banner is cut", std::string(200, 'a'), false, PortProbe::Found::Other,
       "it answered \"" + std::string(80, 'a') + "...\""},
      {"closed at once", "", true, PortProbe::Found::Other,
       "it closed the connection without a word"},
      {"silent", "", false, PortProbe::Found::Other, "it said nothing in 5 s"},
  };
  for (const auto& c : cases) {
    // The limit passed here also shows up in the text of the silent case, as "5 s".
    PortProbe p = judge_answer(c.got, c.ended, 5s);
    EXPECT_EQ(p.found, c.found) << c.label;
    EXPECT_EQ(p.what, c.what) << c.label;
  }
}

// Three listeners in turn. A free port has nothing listening, the real server answers the probe's
// hello with an ack, and a LoopbackPeer accepts the connection but never writes.
TEST(LocalGameProbe, FindsNothingOrAGameServerOrSomethingElse) {
  EXPECT_EQ(probe_game_port("127.0.0.1", free_port(), 5s).found, PortProbe::Found::Nothing);

  testing::RunningServer srv;
  EXPECT_EQ(probe_game_port("127.0.0.1", srv.port(), 5s).found, PortProbe::Found::GameServer);

  LoopbackPeer silent;
  // The time is measured to show the probe waited out the whole limit before calling the peer
  // silent; a limit under a second is written in ms.
  auto start = std::chrono::steady_clock::now();
  PortProbe p = probe_game_port("127.0.0.1", silent.port(), 300ms);
  EXPECT_EQ(p.found, PortProbe::Found::Other);
  EXPECT_EQ(p.what, "it said nothing in 300 ms");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  // It said hello as the client would, without a name or a token.
  EXPECT_EQ(silent.wait_lines(1),
            std::vector<std::string>{"{\"type\": \"hello\", \"name\": \"\", \"token\": null}\n"});
}

// What the stand-in reports of the test's handle means something: started by the test itself,
// which passes it on, the stand-in has it.
TEST_F(LocalGame, TheStandInSeesWhatIsPassedOnToIt) {
  std::ofstream(dir_ / "stand_in.cfg")
      << free_port() << " exit:0 " << taluvo::testing::open_inheritable() << "\n";
  // Started by the test with no arguments rather than by the server, so the handle reaches it;
  // with nothing to connect to it ends with 9.
  taluvo::testing::ChildProcess direct(TALUVO_STAND_IN_EXE, {}, dir_, {}, {});
  EXPECT_EQ(direct.wait(kWaitLimit), std::optional<int>(9)) << "no server to connect to";
  EXPECT_NE(client().find("holds the test's: yes"), std::string::npos) << client();
}

TEST_F(LocalGame, NothingThereServesUntilTheClientAndItsSuccessorHaveEnded) {
  int port = free_port();
  start(port, "successor");
  ASSERT_TRUE(client_wrote("successor: started")) << out() << err() << client();
  expect_joined(client());
  EXPECT_NE(out().find("listening on 127.0.0.1:" + std::to_string(port)), std::string::npos)
      << out();
  // The first run has handed over and ended; its successor still runs, and so does the game.
  std::this_thread::sleep_for(500ms);
  // After the first run has ended, the server is still up and the port still answers as a game
  // server.
  EXPECT_TRUE(server_->running()) << out() << err();
  EXPECT_EQ(probe_game_port("127.0.0.1", port, 5s).found, PortProbe::Found::GameServer);
  // The release file lets the successor finish; its end is what stops the server, with status 0
  // and "the client ended" in its output.
  release();
  std::optional<int> status = server_->wait(kWaitLimit);
  ASSERT_TRUE(status) << "the server outlived its client\n" << out() << err() << client();
  EXPECT_EQ(*status, 0) << err();
  EXPECT_NE(client().find("successor: done"), std::string::npos);
  EXPECT_NE(out().find("stopped (the client ended)"), std::string::npos) << out();
}

TEST_F(LocalGame, EndsWithTheClientsExitStatus) {
  start(free_port(), "exit:3");
  std::optional<int> status = server_->wait(kWaitLimit);
  ASSERT_TRUE(status) << out() << err() << client();
  EXPECT_EQ(*status, 3) << err();
  expect_joined(client());
  EXPECT_NE(out().find("stopped (the client ended)"), std::string::npos) << out();
}

TEST_F(LocalGame, AGameServerThereIsJoinedAndNoSecondOneStarts) {
  ServerOptions three_bots;
  three_bots.bots = 3;
  testing::RunningServer srv(three_bots);
  start(srv.port(), "exit:4");
  std::optional<int> status = server_->wait(kWaitLimit);
  ASSERT_TRUE(status) << out() << err() << client();
  EXPECT_EQ(*status, 4) << err();
  expect_joined(client());
  EXPECT_NE(out().find("a game server answers on 127.0.0.1:" + std::to_string(srv.port()) +
                       "; the client joins it"),
            std::string::npos)
      << out();
  EXPECT_EQ(out().find("listening on"), std::string::npos) << out();
  bool seen = false;
  for (const std::string& l : srv.log_lines()) {
    seen = seen || l.find("< {\"type\": \"hello\", \"name\": \"Stand-in\"") != std::string::npos;
  }
  EXPECT_TRUE(seen) << "the stand-in said hello to the server that was there";
}

TEST_F(LocalGame, SomethingElseOnThePortIsNamedAndTheClientNeverRuns) {
  const struct {
    const char* label;
    std::string answer;  // empty: none
    bool closes;
    std::string reason;
  } cases[] = {
      {"a web server", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", true,
       "(it answered \"HTTP/1.1 400 Bad Request\\x0d\\x0a"},
      {"a listener that closes", "", true, "(it closed the connection without a word)"},
      {"a silent listener", "", false, "(it said nothing in 5 s)"},
  };
  for (const auto& c : cases) {
    LoopbackPeer peer;
    // Removed before each case, so its absence afterwards shows the client never ran in this case.
    fs::remove(dir_ / "stand_in.out");
    start(peer.port(), "exit:0");
    // The answer is sent only after the probe's hello has arrived, as a peer would reply; in the
    // silent case nothing is sent, and the probe's own limit ends the wait.
    if (peer.wait_lines(1).size() == 1) {
      if (!c.answer.empty()) peer.send(c.answer);
      if (c.closes) peer.close_connection();
    }
    std::optional<int> status = server_->wait(kWaitLimit);
    ASSERT_TRUE(status) << c.label;
    EXPECT_EQ(*status, 1) << c.label;
    // For the web server only the start of the quoted answer is compared.
    EXPECT_NE(err().find("something else listens on 127.0.0.1:" + std::to_string(peer.port()) +
                         " " + c.reason),
              std::string::npos)
        << c.label << ": " << err();
    EXPECT_NE(err().find("the client is not started"), std::string::npos) << err();
    EXPECT_FALSE(fs::exists(dir_ / "stand_in.out")) << c.label << ": the client ran";
    EXPECT_EQ(out().find("listening on"), std::string::npos) << c.label << ": " << out();
  }
}

TEST_F(LocalGame, AClientThatCannotStartEndsTheServerItStarted) {
  // A client path that does not exist: the server it started must end with status 1 and not keep
  // serving.
  start(free_port(), "exit:0", (dir_ / "no-such-client").string());
  std::optional<int> status = server_->wait(kWaitLimit);
  ASSERT_TRUE(status) << out() << err();
  EXPECT_EQ(*status, 1);
  EXPECT_NE(err().find("cannot start the client"), std::string::npos) << err();
}

}  // namespace
}  // namespace taluvo::server
