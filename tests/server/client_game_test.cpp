// A whole seeded game between the client's own connection and handlers (no window) and the
// server with computer players, checked from both ends.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "client/handlers.h"
#include "client/state.h"
#include "common/fields.h"
#include "message_check.h"
#include "net/net_client.h"
#include "server_fixture.h"

namespace taluvo::server {
namespace {

using nlohmann::json;
using testing::message_problems;
using testing::RunningServer;

// What the receiver thread saw, beside what the client's own handlers made of it.
struct Seen {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> problems;
  std::size_t messages = 0;
  std::size_t game_overs = 0;
  std::size_t states_after_game_over = 0;
  std::string saved_token;
  json game_over;

  void check(const json& m) {
    std::string p = message_problems(m);
    std::lock_guard<std::mutex> lock(mutex);
    ++messages;
    if (!p.empty()) problems.push_back(p + " in " + m.dump());
  }
  void notify() { cv.notify_all(); }
};

TEST(ClientGame, RealClientPlaysASeededGameToTheEnd) {
  ServerOptions o;
  o.bots = 3;
  o.seed = 2024;
  o.bot_delay_ms = 0;
  RunningServer srv(o);
  ClientState st;
  Seen seen;
  NetClient client(
      "127.0.0.1", srv.port(), "J\xc3\xb6rg \"J\"", std::nullopt,
      [&](json m) {
        seen.check(m);
        on_state(st, std::move(m));
        {
          std::lock_guard<std::mutex> lock(seen.mutex);
          if (seen.game_overs > 0) ++seen.states_after_game_over;
        }
        seen.notify();
      },
      [&](json m) {
        seen.check(m);
        {
          std::lock_guard<std::mutex> lock(seen.mutex);
          ++seen.game_overs;
          seen.game_over = m;
        }
        on_game_over(st, std::move(m), 0);
        seen.notify();
      },
      [&](json m) {
        seen.check(m);
        on_events(st, m);
        seen.notify();
      },
      [&](json m) {
        seen.check(m);
        on_ack(st, m, [&](std::string_view token) {
          std::lock_guard<std::mutex> lock(seen.mutex);
          seen.saved_token = std::string(token);
        });
        seen.notify();
      });
  client.start();

  // The test plays the UI thread's part: ready once, then the lowest card once per round.
  std::vector<std::string> expected = {
      "{\"type\": \"hello\", \"name\": \"J\\u00f6rg \\\"J\\\"\", \"token\": null}"};
  bool ready_sent = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::unique_lock<std::mutex> wait_lock(seen.mutex);
  while (seen.states_after_game_over == 0 && std::chrono::steady_clock::now() < deadline) {
    seen.cv.wait_for(wait_lock, std::chrono::milliseconds(100));
    wait_lock.unlock();
    std::optional<std::int64_t> card;
    bool send_ready = false;
    {
      std::lock_guard<std::mutex> lock(st.mutex);
      const json& s = *st.state;
      if (!ready_sent && s.contains("type")) send_ready = ready_sent = true;
      bool active = s.value("game_active", false);
      if (active && !st.has_played_this_round && !s["hand"].empty()) {
        card = s["hand"][0].get<std::int64_t>();
        for (const auto& c : s["hand"]) card = std::min(*card, c.get<std::int64_t>());
        st.has_played_this_round = true;
      }
    }
    if (card) {
      // A game over resets the played flag before its lobby state arrives; the count of game
      // overs rises before that reset, so reading it after the state closes the gap.
      std::lock_guard<std::mutex> lock(seen.mutex);
      if (seen.game_overs > 0) card.reset();
    }
    if (send_ready) {
      client.set_ready(true);
      expected.push_back("{\"type\": \"ready\", \"value\": true}");
    }
    if (card) {
      client.play(*card);
      expected.push_back("{\"type\": \"play\", \"card\": " + std::to_string(*card) + "}");
    }
    wait_lock.lock();
  }
  ASSERT_EQ(seen.game_overs, 1u) << "no game over within the time";
  EXPECT_GE(seen.states_after_game_over, 1u);
  EXPECT_EQ(seen.problems, std::vector<std::string>{});
  EXPECT_EQ(expected.size(), 2u + 10u) << "hello, ready and one card a round";
  EXPECT_EQ(seen.game_over["round_history"].size(), 10u);
  wait_lock.unlock();

  {
    std::lock_guard<std::mutex> lock(st.mutex);
    ASSERT_TRUE(st.current_token.has_value());
    EXPECT_EQ(*st.current_token, seen.saved_token);
    EXPECT_EQ(st.current_token->size(), 32u);
    EXPECT_FALSE(st.event_log->empty());
    EXPECT_FALSE(field(*st.state, "game_active").get<bool>());
    EXPECT_EQ(field(*st.state, "ready"), json({false, false, false, false}));
  }

  // What the client sent, as the server read it, byte for byte: connection 1 is the client.
  std::vector<std::string> from_client;
  for (const std::string& entry : srv.log_lines()) {
    if (entry.rfind("1 < ", 0) == 0) from_client.push_back(entry.substr(4));
  }
  EXPECT_EQ(from_client, expected);
}

}  // namespace
}  // namespace taluvo::server
