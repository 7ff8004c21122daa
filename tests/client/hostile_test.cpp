// Whatever the server sends, a frame is still composed and input still routed: every field of
// every message set to every JSON type, and a peer flooding lines while frames are drawn.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/handlers.h"
#include "common/fields.h"
#include "net/net_client.h"
#include "support/loopback_peer.h"
#include "ui_fixture.h"

namespace taluvo {
namespace {

using namespace taluvo::testing;

const ::testing::Environment* const ui_env = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

const char* const kValues[] = {
    "null",
    "true",
    "false",
    "0",
    "-1",
    "7",
    "9223372036854775807",
    "-9223372036854775808",
    "18446744073709551615",
    "1.5",
    "-1e300",
    "\"\"",
    "\"text\"",
    "\"12\"",
    "[]",
    "[null]",
    "[1, \"a\", [2], {}]",
    "[[1, 2], [\"x\"], null, 5]",
    "{}",
    "{\"a\": [1]}",
};

struct MessageFields {
  const char* type;
  std::vector<const char*> fields;
};

const MessageFields kMessages[] = {
    {"state",
     {"round", "you_index", "names", "seat_ids", "ready", "hand", "rows", "waiting_for",
      "waiting_names", "scores", "round_history", "game_active"}},
    {"game_over", {"scores", "names", "round_history"}},
    {"events", {"events"}},
    {"ack", {"token"}},
};

TEST(HostileValues, EveryFieldOfEveryMessageAsEveryType) {
  UiFixture f;
  int composed = 0;
  for (const auto& m : kMessages) {
    for (const char* name : m.fields) {
      for (const char* value : kValues) {
        SCOPED_TRACE(std::string(m.type) + "." + name + " = " + value);
        // A plausible message around the odd field, so the rest of the frame is exercised too.
        json msg = json::parse(
            R"({"round": 2, "you_index": 1, "names": ["A", "B"], "seat_ids": [1, 2], "ready": [true, false],
                "hand": [3, 55], "rows": [[1], [2], [3], [4]], "waiting_for": [0], "waiting_names": [],
                "scores": [1, 2], "round_history": [[1, 2]], "game_active": true, "token": "t",
                "events": [{"type": "place_card", "player_id": 1, "card": 4}]})");
        msg["type"] = m.type;
        msg[name] = json::parse(value);
        // Events also get the odd value inside an event.
        if (std::string(m.type) == "events") {
          for (const char* inner : {"type", "player_id", "card", "taken_bullheads"}) {
            json ev = json::parse(
                R"({"type": "take_row", "player_id": 1, "card": 4, "taken_bullheads": 2})");
            ev[inner] = json::parse(value);
            on_events(f.st, json{{"events", json::array({ev})}});
          }
        }
        if (std::string(m.type) == "state") on_state(f.st, msg);
        if (std::string(m.type) == "game_over") on_game_over(f.st, msg, 0);
        if (std::string(m.type) == "events") on_events(f.st, msg);
        if (std::string(m.type) == "ack") on_ack(f.st, msg, nullptr);
        f.st.show_scores = true;
        f.st.show_menu = composed % 2 == 0;
        f.frame({click(160, 630), click(900, 25), key(SDLK_F3), click(140, 155)});
        ++composed;
        // The frame was drawn: the background shows at a spot nothing covers.
        SDL_Color c = pixel(f.screen.get(), 5, HEIGHT - 5);
        // The background dimmed by the overlay's black at alpha 200.
        EXPECT_EQ(c.r, 30 * 55 / 256);
        EXPECT_EQ(c.b, 40 * 55 / 256);
      }
    }
  }
  EXPECT_GT(composed, 300);
}

TEST(HostileValues, TenThousandNamesAndHugeTexts) {
  UiFixture f;
  json names = json::array();
  for (int i = 0; i < 10000; ++i) names.push_back("name" + std::to_string(i));
  json state = {{"names", names},
                {"scores", json::array({1, 2, 3})},
                {"waiting_for", json::array({0, 9999, -5})},
                {"ready", json::array({true})},
                {"round_history", json::array({json::array({1, 2})})},
                {"hand", json::array({std::string(1 << 20, 'x')})}};
  on_state(f.st, state);
  on_game_over(
      f.st, {{"names", json::array({std::string(1 << 20, 'W')})}, {"scores", json::array({5})}}, 0);
  f.frame({}, 1);
  f.frame({}, 6000);
  SUCCEED();
}

// A peer floods state and events lines while this thread composes frames and routes clicks:
// the handlers and the frame loop share the client state only under its rules.
// Lines nested far deeper than any message: each is refused whole by the receiver, which goes
// on with the next line. Copying or formatting them level by level would overflow the stack.
TEST(HostileValues, DeeplyNestedLinesThroughTheReceiver) {
  auto deep = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  LoopbackPeer peer;
  UiFixture f;
  NetClient client(
      "127.0.0.1", peer.port(), "A", std::nullopt, [&](json m) { on_state(f.st, std::move(m)); },
      [&](json m) { on_game_over(f.st, std::move(m), 0); }, [&](json m) { on_events(f.st, m); },
      [&](json m) { on_ack(f.st, m, nullptr); });
  client.start();
  peer.send(R"({"type": "state", "round": )" + deep(160000) + "}\n");
  peer.send(R"({"type": "events", "events": [{"type": "place_card", "player_id": 1, "card": )" +
            deep(200000) + "}]}\n");
  peer.send(R"({"type": "state", "names": [)" + deep(100000) + "]}\n");
  peer.send(R"({"type": "game_over", "names": [)" + deep(100000) + "]}\n");
  peer.send(R"({"type": "state", "round": 3, "names": ["after"]})"
            "\n");
  bool arrived = false;
  for (int i = 0; i < 2000 && !arrived; ++i) {
    {
      std::lock_guard<std::mutex> lock(f.st.mutex);
      arrived = field(*f.st.state, "round") == 3;
    }
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(arrived);
  EXPECT_TRUE(client.connected());
  EXPECT_TRUE(f.st.event_log->empty());
  EXPECT_FALSE(f.st.game_over_msg);
  f.frame();
  EXPECT_EQ(as_list(field(*f.st.state, "names")).size(), 1u);
}

TEST(HostileValues, FloodWhileComposingFrames) {
  LoopbackPeer peer;
  UiFixture f;
  NetClient client(
      "127.0.0.1", peer.port(), "A", std::nullopt, [&](json m) { on_state(f.st, std::move(m)); },
      [&](json m) { on_game_over(f.st, std::move(m), 0); }, [&](json m) { on_events(f.st, m); },
      [&](json m) { on_ack(f.st, m, nullptr); });
  f.ctx.links.play = [&](std::int64_t c) { client.play(c); };
  f.ctx.links.set_ready = [&](bool v) { client.set_ready(v); };
  f.ctx.links.connected = [&] { return client.connected(); };
  client.start();
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    for (int i = 0; i < 400 && !stop; ++i) {
      std::string batch;
      for (int k = 0; k < 20; ++k) {
        int n = i * 20 + k;
        batch +=
            R"({"type": "state", "round": )" + std::to_string(n / 3) +
            R"(, "game_active": true, "hand": [3, 17, 55], "names": ["A", "B"], "ready": [true, false], "scores": [1, 2]})"
            "\n";
        batch +=
            R"({"type": "events", "events": [{"type": "place_card", "player_id": 1, "card": )" +
            std::to_string(n) + "}]}\n";
        if (n % 50 == 0)
          batch += R"({"type": "game_over", "scores": [1, 2], "names": ["A", "B"]})"
                   "\n";
      }
      peer.send(batch);
    }
  });
  for (int i = 0; i < 200; ++i) {
    f.frame({click(160, 630), key(SDLK_TAB), click(ready_rect().x + 1, ready_rect().y + 1)},
            static_cast<std::uint64_t>(i) * 100);
  }
  stop = true;
  flood.join();
  EXPECT_TRUE(client.connected());
  EXPECT_GT(peer.received().size(), 0u);
}

}  // namespace
}  // namespace taluvo
