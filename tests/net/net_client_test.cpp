#include "net/net_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>

#include "net/socket.h"
#include "support/loopback_peer.h"

namespace taluvo {
namespace {

using testing::LoopbackPeer;

// Collects handler calls from the receiver thread.
struct Inbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> seen;
  std::function<void(nlohmann::json)> handler(const char* name) {
    return [this, name](nlohmann::json m) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(std::string(name) + ":" + m.dump());
      cv.notify_all();
    };
  }
  std::vector<std::string> wait(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= n; });
    return seen;
  }
  std::vector<std::string> now() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
};

// The client's receiver on a thread of the test, so that its end can be waited for. When it
// is still running at the end of the test, the peer's side is closed so that it ends.
class Receiving {
 public:
  Receiving(NetClient& client, LoopbackPeer* peer)
      : peer_(peer), done_(std::async(std::launch::async, [&client] { client.run(); })) {}
  ~Receiving() {
    if (!ended(std::chrono::seconds(0)) && peer_) peer_->close_connection();
  }
  Receiving(const Receiving&) = delete;
  Receiving& operator=(const Receiving&) = delete;

  // True once the receiver has ended, within a generous limit.
  bool ended(std::chrono::seconds limit = std::chrono::seconds(30)) {
    return done_.wait_for(limit) == std::future_status::ready;
  }

 private:
  LoopbackPeer* peer_;
  std::future<void> done_;
};

std::unique_ptr<NetClient> make_client(LoopbackPeer& peer, Inbox& inbox, const std::string& name,
                                       std::optional<std::string> token) {
  return std::make_unique<NetClient>("127.0.0.1", peer.port(), name, std::move(token),
                                     inbox.handler("state"), inbox.handler("game_over"),
                                     inbox.handler("events"), inbox.handler("ack"));
}

TEST(NetClient, HelloFirstThenDispatchInOrder) {
  LoopbackPeer peer;
  Inbox inbox;
  auto client = make_client(peer, inbox, "J\xc3\xb6rg", std::nullopt);
  EXPECT_TRUE(client->connected());
  EXPECT_TRUE(peer.wait_lines(0, std::chrono::milliseconds(50)).empty());  // nothing before start
  Receiving receiving(*client, &peer);
  auto lines = peer.wait_lines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "{\"type\": \"hello\", \"name\": \"J\\u00f6rg\", \"token\": null}\n");

  peer.send(
      "{\"type\":\"ack\",\"token\":\"abc\"}\r\nnot json\n{\"type\":\"state\",\"round\":1}\r"
      "{\"type\":\"nope\"}\n{\"type\":\"events\",\"events\":[]}");
  peer.close_connection();  // the last line has no line end and still counts
  auto seen = inbox.wait(3);
  EXPECT_EQ(seen, (std::vector<std::string>{"ack:{\"token\":\"abc\",\"type\":\"ack\"}",
                                            "state:{\"round\":1,\"type\":\"state\"}",
                                            "events:{\"events\":[],\"type\":\"events\"}"}));
  EXPECT_TRUE(receiving.ended());
  EXPECT_FALSE(client->connected());
}

TEST(NetClient, SendsWithTokenAndEveryMessageForm) {
  LoopbackPeer peer;
  Inbox inbox;
  auto client = make_client(peer, inbox, "Anna", "tok");
  client->start();
  peer.wait_lines(1);
  client->play(55);
  client->set_ready(true);
  client->set_ready(false);
  client->reset_game();
  EXPECT_EQ(peer.wait_lines(5),
            (std::vector<std::string>{
                "{\"type\": \"hello\", \"name\": \"Anna\", \"token\": \"tok\"}\n",
                "{\"type\": \"play\", \"card\": 55}\n", "{\"type\": \"ready\", \"value\": true}\n",
                "{\"type\": \"ready\", \"value\": false}\n", "{\"type\": \"reset\"}\n"}));
}

// A line that is not a message object ends the receiver; the lines after it are not read.
TEST(NetClient, LinesThatEndTheReceiver) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> handled;
  } cases[] = {
      {"a list after an ack",
       "{\"type\":\"ack\",\"token\":\"1\"}\n[1,2]\n{\"type\":\"ack\",\"token\":\"2\"}\n",
       {"ack:{\"token\":\"1\",\"type\":\"ack\"}"}},
      {"invalid UTF-8",
       "{\"type\":\"ack\",\"token\":\"\xc0\xaf\"}\n{\"type\":\"ack\",\"token\":\"2\"}\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPeer peer;
    Inbox inbox;
    auto client = make_client(peer, inbox, "A", std::nullopt);
    Receiving receiving(*client, &peer);
    peer.send(c.bytes);
    EXPECT_TRUE(receiving.ended());
    EXPECT_FALSE(client->connected());
    // Sending after the receiver ended goes on quietly (no SIGPIPE, no exception).
    client->play(3);
    EXPECT_EQ(inbox.now(), c.handled);
  }
}

TEST(NetClient, WritesToAClosedPeerNeverRaiseSigpipe) {
  Inbox inbox;
  std::unique_ptr<NetClient> client;
  std::optional<Receiving> receiving;
  {
    LoopbackPeer peer;
    client = make_client(peer, inbox, "A", std::nullopt);
    receiving.emplace(*client, nullptr);
    peer.wait_lines(1);
  }
  ASSERT_TRUE(receiving->ended());
  for (int i = 0; i < 50; ++i) client->play(i);  // would kill the process with SIGPIPE
  EXPECT_FALSE(client->connected());
}

TEST(NetClient, HugeLineIsSkippedAndTheConnectionGoesOn) {
  LoopbackPeer peer;
  Inbox inbox;
  auto client = make_client(peer, inbox, "A", std::nullopt);
  client->start();
  std::thread sender([&] {
    peer.send("{\"type\":\"ack\",\"token\":\"" + std::string(20u << 20, 'x') + "\"}\n");
    peer.send("{\"type\":\"ack\",\"token\":\"after\"}\n");
  });
  auto seen = inbox.wait(1);
  sender.join();
  EXPECT_EQ(seen, std::vector<std::string>{"ack:{\"token\":\"after\",\"type\":\"ack\"}"});
  EXPECT_TRUE(client->connected());
}

// A server that issued a huge token and then stops reading: the hello fills the socket's
// buffers. The sends of the UI thread must come back regardless, and not garble the stream.
TEST(NetClient, ASendIntoAPeerThatStopsReadingComesBack) {
  int port = 0;
  int listener = testing::listen_on_loopback(port);
  ASSERT_GE(listener, 0);
  Inbox inbox;
  auto client = std::make_unique<NetClient>("127.0.0.1", port, "A", std::string(8u << 20, 't'),
                                            inbox.handler("state"), inbox.handler("game_over"),
                                            inbox.handler("events"), inbox.handler("ack"));
  client->start();
  // Once the hello's first bytes are here it holds the connection: 8 MiB never fit the buffers.
  int conn = testing::accept_connection(listener);
  ASSERT_GE(conn, 0);
  char first;
  ASSERT_EQ(recv(conn, &first, 1, MSG_PEEK), 1);
  auto ui = std::async(std::launch::async, [&] {
    for (int i = 0; i < 5; ++i) {
      client->set_ready(true);
      client->play(i);
      client->reset_game();
    }
  });
  EXPECT_EQ(ui.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the UI thread is frozen in a send";
  close_socket(conn);  // unread data: the peer resets, which also frees a send that never returned
  ui.wait();
  client.reset();
  close_socket(listener);
}

TEST(NetClient, ConnectFailureThrows) {
  int port;
  {
    LoopbackPeer peer;
    port = peer.port();
  }
  Inbox inbox;
  EXPECT_THROW(NetClient("127.0.0.1", port, "A", std::nullopt, nullptr, nullptr, nullptr, nullptr),
               ConnectError);
  EXPECT_THROW(NetClient("no-such-host.invalid", 5000, "A", std::nullopt, nullptr, nullptr, nullptr,
                         nullptr),
               ConnectError);

  // What the system says, never an empty message.
  struct {
    const char* host;
    int port;
  } cases[] = {
      {"127.0.0.1", port},
      {"no-such-host.invalid", 5000},
      {"bad\xff", 5000},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(connect_tcp(c.host, c.port, &error), -1) << c.host;
    EXPECT_FALSE(error.empty()) << c.host;
  }
}

}  // namespace
}  // namespace taluvo
