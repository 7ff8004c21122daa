#pragma once
// The game as the server runs it: seats, lobby, rounds, computer players and every message that
// goes out. Single-threaded and free of sockets and clocks: the caller feeds it connections,
// lines and the time, and collects the actions it asks for.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/rules.h"

namespace taluvo::server {

using ConnId = std::uint64_t;

inline constexpr std::size_t kMinSeats = 2;
inline constexpr std::size_t kMaxSeats = 10;
inline constexpr int kHandSize = 10;
inline constexpr std::size_t kMaxNameCodePoints = 64;

struct Action {
  enum class Kind { Send, Close, Note };
  Kind kind;
  ConnId conn;
  std::string text;  // close and note: what the log should say
  // send: the whole line with its line feed; one copy serves everyone who gets the same line.
  std::shared_ptr<const std::string> line;
  bool state = false;  // a "state" line: each one supersedes the previous in full
};

struct GameOptions {
  int bots = 0;
  int rounds = kHandSize;
  std::int64_t bot_delay_ms = 600;
  std::uint64_t seed = 0;
  // Issues player tokens; they must stay unguessable, so never derived from the seed.
  std::function<std::string()> new_token;
};

struct Seat {
  std::int64_t player_id = 0;
  std::string name;
  std::string token;  // empty for computer players
  bool bot = false;
  std::optional<ConnId> conn;  // a human's live connection
  bool ready = false;
  std::vector<int> hand;
  std::optional<int> chosen;
  std::int64_t due_ms = 0;  // when the computer plays for this seat
  int score = 0;
};

class Game {
 public:
  explicit Game(GameOptions options);

  void connect(ConnId conn);
  void receive(ConnId conn, std::string_view line, std::int64_t now_ms);
  void disconnect(ConnId conn, std::int64_t now_ms);
  // Computer players whose time has come choose; rounds they complete are resolved.
  void advance(std::int64_t now_ms);
  // The earliest time a computer player is due, if any.
  std::optional<std::int64_t> next_due() const;
  // Deals a new game to the seats there are, whatever the ready flags say.
  void start_game(std::int64_t now_ms);

  std::vector<Action> take_actions();
  void discard_actions() { actions_.clear(); }

  bool greeted(ConnId conn) const;
  // Greeted connections without a seat: they only watch.
  std::vector<ConnId> watchers() const;

  const std::vector<Seat>& seats() const { return seats_; }
  const Rows& rows() const { return rows_; }
  const std::vector<std::vector<int>>& round_history() const { return history_; }
  bool game_active() const { return active_; }
  int round() const { return round_; }
  std::size_t games_finished() const { return games_finished_; }

 private:
  struct Client {
    ConnId conn = 0;
    bool greeted = false;
    std::string token;  // set by the hello
    std::string name;
  };

  Client* client(ConnId conn);
  Seat* seat_of(const Client& c);
  int seat_index(const Client& c) const;
  bool bot_controlled(const Seat& s) const { return s.bot || !s.conn; }

  void on_hello(Client& c, const nlohmann::json& msg, std::int64_t now_ms);
  void on_play(Client& c, const nlohmann::json& msg, std::int64_t now_ms);
  void on_ready(Client& c, const nlohmann::json& msg, std::int64_t now_ms);
  void on_reset(Client& c);

  void add_seat(Seat seat);
  void remove_seat(std::size_t index);
  void to_lobby(bool keep_table);
  void seat_waiting_clients();
  void maybe_start(std::int64_t now_ms);
  void choose(Seat& seat, int card, std::int64_t now_ms);
  void resolve(std::int64_t now_ms);

  void send(ConnId conn, const nlohmann::ordered_json& msg);
  void send_line(ConnId conn, std::shared_ptr<const std::string> line, bool state);
  void note(ConnId conn, std::string text);
  void send_state_to_all();
  void send_to_all(const nlohmann::ordered_json& msg);
  nlohmann::ordered_json state_for(int you_index) const;

  GameOptions options_;
  std::mt19937_64 rng_;
  std::vector<Seat> seats_;
  std::vector<Client> clients_;  // every open connection, in the order they came
  Rows rows_;
  std::vector<std::vector<int>> history_;  // one list per finished round, by seat
  int round_ = 0;
  bool active_ = false;
  std::int64_t next_player_id_ = 1;
  std::size_t games_finished_ = 0;
  std::vector<Action> actions_;
};

}  // namespace taluvo::server
