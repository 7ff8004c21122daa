#pragma once
// The game as the server runs it: seats, lobby, rounds, computer players and every message that
// goes out. Single-threaded and free of sockets and clocks: the caller feeds it connections,
// lines and the time, and collects the actions it asks for.
//
// The table is always in one phase: the lobby, a start countdown, or a game. Every input (a
// line, a disconnect, a timer) ends in one reconcile step, which seats whoever waits, starts or
// stops the countdown, starts the game and sends the states that changed.
//
// A table keeps going whoever idles or drops: a seated person who does not choose in time gets
// the computer's choice (and after three such rounds watches while the computer holds the seat),
// a dropped seat waits for its player for a grace time, a reset needs more than half of the
// people at the table, and the end of a game stays on screen until something changes.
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
  // Seats one address may hold at once; 0: any number. A LAN party behind one address fits.
  std::size_t seats_per_address = 0;
  // Once two seats are ready, the others have this long before the game starts without them.
  std::int64_t start_countdown_ms = 60'000;
  // How long a round waits for a connected person before the computer chooses for them; 0: no
  // limit.
  std::int64_t turn_ms = 0;
  // How long a dropped person keeps the seat: the round waits for them that long (or until their
  // turn runs out), and in the lobby the seat is freed when it ends.
  std::int64_t seat_grace_ms = 0;
};

// Rounds in a row a person may let the computer choose for them before they watch.
inline constexpr int kTimeoutsBeforeWatching = 3;
// A reset asked for this long ago no longer counts.
inline constexpr std::int64_t kResetWindowMs = 30'000;
// After a game, the lobby's state waits this long for something to change, so the end shows.
inline constexpr std::int64_t kGameOverHoldMs = 5'000;

struct Seat {
  std::int64_t player_id = 0;
  std::string name;
  std::string token;  // empty for computer players
  bool bot = false;
  std::optional<ConnId> conn;  // a human's live connection
  // The address that took the seat: the seat counts against its share for as long as it is
  // held, wherever the player reconnects from.
  std::string address;
  bool ready = false;
  std::vector<int> hand;
  std::optional<int> chosen;
  // When the computer chooses for this seat in this round, if it will.
  std::optional<std::int64_t> due_ms;
  int score = 0;
  // A person's connection dropped then; the seat waits for them for the grace time.
  std::optional<std::int64_t> dropped_ms;
  int timeouts = 0;  // rounds in a row the computer chose for this connected person
  // The person watches for the rest of the game and the computer holds the seat.
  bool stand_in = false;
  std::optional<std::int64_t> reset_asked_ms;
};

enum class Phase { Lobby, Countdown, Playing };

class Game {
 public:
  explicit Game(GameOptions options);

  // `address` groups connections for the seat limit; empty: never limited.
  void connect(ConnId conn, std::string address = {});
  void receive(ConnId conn, std::string_view line, std::int64_t now_ms);
  void disconnect(ConnId conn, std::int64_t now_ms);
  // Whatever has come due by `now_ms`: computer players choose, a countdown ends.
  void advance(std::int64_t now_ms);
  // The earliest time something of the above is due, if any.
  std::optional<std::int64_t> next_due() const;
  // Deals a new game to the seats there are, whatever the ready flags say.
  void start_game(std::int64_t now_ms);
  // The server stops: nobody sits down and no game starts any more; one running goes on.
  void drain();
  bool draining() const { return draining_; }

  std::vector<Action> take_actions();
  void discard_actions() { actions_.clear(); }

  bool greeted(ConnId conn) const;
  // Greeted connections without a seat: they only watch.
  std::vector<ConnId> watchers() const;

  Phase phase() const { return phase_; }
  const std::vector<Seat>& seats() const { return seats_; }
  const Rows& rows() const { return rows_; }
  const std::vector<std::vector<int>>& round_history() const { return history_; }
  bool game_active() const { return phase_ == Phase::Playing; }
  int round() const { return round_; }
  std::size_t games_finished() const { return games_finished_; }
  std::size_t games_started() const { return games_started_; }
  std::size_t stand_ins() const { return stand_ins_; }
  std::size_t turns_run_out() const { return turns_run_out_; }
  // People at the table with a live connection.
  std::size_t seated_people() const;

 private:
  struct Client {
    ConnId conn = 0;
    bool greeted = false;
    std::string token;  // set by the hello
    std::string name;
    std::string address;
    // Moved to the watchers by the start countdown: seated again only when it says ready.
    bool benched = false;
    bool wants_seat = false;  // a watcher that said ready while no seat was free for it
    // The state it was sent last: one that would say the same is not sent again.
    std::shared_ptr<const std::string> last_state;
  };

  Client* client(ConnId conn);
  Client* client_of(const Seat& s);
  Seat* seat_of(const Client& c);
  int seat_index(const Client& c) const;
  // A person at the table with a live connection, choosing their own cards.
  static bool present(const Seat& s) { return !s.bot && !s.stand_in && s.conn.has_value(); }

  void on_hello(Client& c, const nlohmann::json& msg);
  void on_play(Client& c, const nlohmann::json& msg);
  void on_ready(Client& c, const nlohmann::json& msg);
  void on_reset(Client& c);

  void reconcile();
  void plan(Seat& s);
  void time_out(Seat& s);
  void free_dropped_seats();
  bool held() const { return hold_until_ms_.has_value(); }
  std::size_t seats_left(const std::string& address) const;
  bool take_seat(Client& c);
  void seat_waiting_clients();
  void bench_unready_seats();
  bool ready_to_start() const;
  bool countdown_wanted() const;
  void add_seat(Seat seat);
  void remove_seat(std::size_t index);
  void deal();
  void to_lobby(bool keep_table);
  void choose(Seat& seat, int card);
  void resolve();

  void send(ConnId conn, const nlohmann::ordered_json& msg);
  void send_line(ConnId conn, std::shared_ptr<const std::string> line, bool state);
  void send_state(Client& c, std::shared_ptr<const std::string> line);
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
  Phase phase_ = Phase::Lobby;
  std::int64_t now_ms_ = 0;             // the time of the input being handled
  std::int64_t round_started_ms_ = 0;   // in a game
  std::int64_t countdown_ends_ms_ = 0;  // in the countdown phase
  // After a game: the lobby's state goes out at the first change, or then.
  std::optional<std::int64_t> hold_until_ms_;
  // Something a state shows has changed since the states last went out.
  bool changed_ = false;
  std::int64_t next_player_id_ = 1;
  std::size_t games_finished_ = 0;
  std::size_t games_started_ = 0;
  std::size_t stand_ins_ = 0;
  std::size_t turns_run_out_ = 0;
  bool draining_ = false;
  std::vector<Action> actions_;
};

}  // namespace taluvo::server
