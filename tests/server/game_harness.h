#pragma once
// Drives the game core without sockets: connections are numbers, lines go in as text, and every
// line that comes out is parsed, checked for its fields and filed under its connection.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "message_check.h"
#include "net/line_writer.h"
#include "server/game.h"

namespace taluvo::server::testing {

struct GameHarness {
  explicit GameHarness(int bots, int rounds = 10, std::uint64_t seed = 1, std::int64_t delay = 0)
      : GameHarness(options(bots, rounds, seed, delay)) {}
  // Any options; tokens are numbered as above.
  explicit GameHarness(GameOptions options) : game(with_tokens(std::move(options), this)) {}

  // Everything the game asked for since the last call is filed; returns the lines sent.
  std::vector<std::string> pump() {
    std::vector<std::string> sent;
    for (Action& a : game.take_actions()) {
      switch (a.kind) {
        case Action::Kind::Send: {
          const std::string& text = *a.line;
          EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
          auto msg = nlohmann::json::parse(text);
          EXPECT_EQ(message_problems(msg), "") << text;
          EXPECT_EQ(a.state, msg["type"] == "state") << text;
          inbox[a.conn].push_back(msg);
          sent.push_back(text);
          break;
        }
        case Action::Kind::Close:
          closed.push_back(a.conn);
          break;
        case Action::Kind::Note:
          notes.push_back(a.text);
          break;
      }
    }
    return sent;
  }

  std::vector<std::string> say(ConnId conn, const std::string& line) {
    game.receive(conn, line, now);
    return pump();
  }

  void hello(ConnId conn, const std::string& name, const std::string& token = "",
             const std::string& address = "") {
    game.connect(conn, address);
    ordered_json m;
    m["type"] = "hello";
    m["name"] = name;
    m["token"] = token.empty() ? ordered_json(nullptr) : ordered_json(token);
    say(conn, write_line(m));
  }

  void ready(ConnId conn, bool value = true) {
    say(conn, value ? "{\"type\": \"ready\", \"value\": true}"
                    : "{\"type\": \"ready\", \"value\": false}");
  }

  void play(ConnId conn, int card) {
    say(conn, "{\"type\": \"play\", \"card\": " + std::to_string(card) + "}");
  }

  void advance(std::int64_t to) {
    now = to;
    game.advance(now);
    pump();
  }

  void drop(ConnId conn) {
    game.disconnect(conn, now);
    pump();
  }

  // The last message of `type` that `conn` received (null when none).
  nlohmann::json last(ConnId conn, const std::string& type) const {
    auto it = inbox.find(conn);
    if (it == inbox.end()) return nullptr;
    for (auto m = it->second.rbegin(); m != it->second.rend(); ++m) {
      if ((*m)["type"] == type) return *m;
    }
    return nullptr;
  }

  std::size_t count(ConnId conn, const std::string& type) const {
    auto it = inbox.find(conn);
    std::size_t n = 0;
    if (it != inbox.end()) {
      for (const auto& m : it->second) n += m["type"] == type;
    }
    return n;
  }

  // Plays the first card of the hand whenever the last state says this seat is awaited.
  bool play_if_awaited(ConnId conn) {
    nlohmann::json st = last(conn, "state");
    if (st.is_null() || !st["game_active"].get<bool>()) return false;
    int you = st["you_index"];
    for (const auto& w : st["waiting_for"]) {
      if (w == you) {
        play(conn, st["hand"][0].get<int>());
        return true;
      }
    }
    return false;
  }

  static GameOptions options(int bots, int rounds, std::uint64_t seed, std::int64_t delay) {
    GameOptions o;
    o.bots = bots;
    o.rounds = rounds;
    o.seed = seed;
    o.bot_delay_ms = delay;
    return o;
  }

  static GameOptions with_tokens(GameOptions o, GameHarness* h) {
    o.new_token = [h] { return "tok" + std::to_string(++h->tokens_issued); };
    return o;
  }

  int tokens_issued = 0;
  Game game;
  std::int64_t now = 0;
  std::map<ConnId, std::vector<nlohmann::json>> inbox;
  std::vector<std::string> notes;
  std::vector<ConnId> closed;
};

}  // namespace taluvo::server::testing
