#include "server/game.h"

#include <algorithm>
#include <numeric>

#include "common/fields.h"
#include "common/text.h"
#include "net/line_writer.h"

namespace taluvo::server {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string clean_name(const json& v) {
  std::string name(as_text(v).value_or(""));
  if (!is_valid_utf8(name)) name = drop_invalid_utf8(name);
  // Every state carries every name to everyone: a huge one would flood all outboxes.
  return std::string(first_code_points(name, kMaxNameCodePoints));
}

}  // namespace

Game::Game(GameOptions options) : options_(std::move(options)), rng_(options_.seed) {
  options_.rounds = std::clamp(options_.rounds, 1, kHandSize);
  options_.bot_delay_ms = std::max<std::int64_t>(options_.bot_delay_ms, 0);
  int bots = std::clamp(options_.bots, 0, static_cast<int>(kMaxSeats));
  for (int i = 0; i < bots; ++i) {
    Seat s;
    s.name = "Bot " + std::to_string(i + 1);
    s.bot = true;
    s.ready = true;
    add_seat(std::move(s));
  }
}

std::vector<Action> Game::take_actions() {
  std::vector<Action> out;
  out.swap(actions_);
  return out;
}

bool Game::greeted(ConnId conn) const {
  for (const Client& c : clients_) {
    if (c.conn == conn) return c.greeted;
  }
  return false;
}

std::vector<ConnId> Game::watchers() const {
  std::vector<ConnId> out;
  for (const Client& c : clients_) {
    if (c.greeted && seat_index(c) < 0) out.push_back(c.conn);
  }
  return out;
}

Game::Client* Game::client(ConnId conn) {
  for (Client& c : clients_) {
    if (c.conn == conn) return &c;
  }
  return nullptr;
}

Game::Client* Game::client_of(const Seat& s) {
  return s.conn ? client(*s.conn) : nullptr;
}

Seat* Game::seat_of(const Client& c) {
  int i = seat_index(c);
  return i < 0 ? nullptr : &seats_[static_cast<std::size_t>(i)];
}

// A seat the computer holds for the rest of the game is no longer its player's.
int Game::seat_index(const Client& c) const {
  if (!c.greeted) return -1;
  for (std::size_t i = 0; i < seats_.size(); ++i) {
    const Seat& s = seats_[i];
    if (!s.bot && !s.stand_in && s.token == c.token) return static_cast<int>(i);
  }
  return -1;
}

void Game::connect(ConnId conn, std::string address) {
  Client c;
  c.conn = conn;
  c.address = std::move(address);
  clients_.push_back(std::move(c));
}

void Game::receive(ConnId conn, std::string_view line, std::int64_t now_ms) {
  now_ms_ = now_ms;
  Client* c = client(conn);
  if (!c) return;
  json msg;
  try {
    msg = json::parse(line, nullptr, false);
  } catch (const json::exception&) {
    msg = json::value_t::discarded;
  }
  if (!msg.is_object()) return note(conn, "ignored: not a JSON object");
  std::string_view type = as_text(field(msg, "type")).value_or("");
  if (type == "hello") {
    if (c->greeted) {
      note(conn, "ignored: second hello");
    } else {
      on_hello(*c, msg);
    }
  } else if (!c->greeted) {
    note(conn, "ignored: no hello yet");
  } else if (type == "play") {
    on_play(*c, msg);
  } else if (type == "ready") {
    on_ready(*c, msg);
  } else if (type == "reset") {
    on_reset(*c);
  } else {
    note(conn, "ignored: unknown type");
  }
  reconcile();
}

void Game::on_hello(Client& c, const json& msg) {
  ConnId conn = c.conn;
  std::string name = clean_name(field(msg, "name"));
  std::string token(as_text(field(msg, "token")).value_or(""));
  bool known = false;
  if (!token.empty()) {
    for (const Seat& s : seats_) known = known || (!s.bot && s.token == token);
    for (const Client& other : clients_) {
      known = known || (other.conn != conn && other.greeted && other.token == token);
    }
  }
  if (known) {
    // The same player on a new connection: the old one, if still open, is superseded, and the
    // new one carries on in its place, seat, hand and all.
    auto old = std::find_if(clients_.begin(), clients_.end(), [&](const Client& o) {
      return o.conn != conn && o.greeted && o.token == token;
    });
    bool benched = false;
    if (old != clients_.end()) {
      actions_.push_back({Action::Kind::Close, old->conn, "superseded by a new connection", {}});
      benched = old->benched;
      clients_.erase(old);
    }
    client(conn)->benched = benched;
  } else {
    token = options_.new_token();
  }
  Client* me = client(conn);  // the erase above may have moved it
  me->greeted = true;
  me->token = token;
  me->name = name;
  ordered_json ack;
  ack["type"] = "ack";
  ack["token"] = token;
  send(conn, ack);
  for (const Seat& s : seats_) {
    // The computer holds this player's seat to the end of the game: they watch until then.
    if (s.stand_in && s.token == token) me->benched = true;
  }
  if (Seat* s = seat_of(*me)) {
    // Back at its seat, with the whole state: the player chooses again, not the computer.
    if (s->dropped_ms) note(conn, "back at the seat");
    s->conn = conn;
    s->name = name;
    s->dropped_ms.reset();
    plan(*s);
  }
  hold_until_ms_.reset();
  changed_ = true;  // at least the newcomer has seen nothing yet
}

void Game::on_play(Client& c, const json& msg) {
  Seat* s = seat_of(c);
  std::optional<std::int64_t> card = as_int(field(msg, "card"));
  if (!s || phase_ != Phase::Playing || s->chosen || !card ||
      std::find(s->hand.begin(), s->hand.end(), *card) == s->hand.end()) {
    return note(c.conn, "ignored: play not possible now");
  }
  s->timeouts = 0;
  choose(*s, static_cast<int>(*card));
}

void Game::on_ready(Client& c, const json& msg) {
  Seat* s = seat_of(c);
  const json& value = field(msg, "value");
  bool ready = value.is_boolean() && value.get<bool>();
  // A watcher takes a free seat for the next game when it declares ready; with none free, it
  // waits for one, and the start countdown may free one.
  if (!s && value.is_boolean() && phase_ != Phase::Playing && !draining_ && !c.name.empty()) {
    if (ready && take_seat(c)) {
      c.benched = false;
      c.wants_seat = false;
      s = seat_of(c);
    } else if (ready != c.wants_seat && (!ready || seats_left(c.address) > 0)) {
      c.wants_seat = ready;
      hold_until_ms_.reset();
      return note(c.conn, ready ? "waits for a seat" : "no longer waits for a seat");
    }
  }
  if (!s || !value.is_boolean()) return note(c.conn, "ignored: ready without seat or flag");
  // Every state goes to everyone: a line that changes nothing must cost nothing.
  if (s->ready == ready) return note(c.conn, "ignored: ready unchanged");
  s->ready = ready;
  hold_until_ms_.reset();
  changed_ = true;
}

// In the lobby a reset clears the table at once. A game ends only when more than half of the
// people at the table asked within a short time: one stranger cannot wipe it for everyone.
void Game::on_reset(Client& c) {
  Seat* me = seat_of(c);
  if (!me) return note(c.conn, "ignored: reset from a client without seat");
  hold_until_ms_.reset();
  if (phase_ != Phase::Playing) return to_lobby(false);
  me->reset_asked_ms = now_ms_;
  int people = 0, asked = 0;
  for (const Seat& s : seats_) {
    if (!present(s)) continue;
    ++people;
    asked += s.reset_asked_ms && *s.reset_asked_ms + kResetWindowMs > now_ms_;
  }
  note(c.conn, "asks for a reset: " + std::to_string(asked) + " of " + std::to_string(people));
  if (2 * asked > people) to_lobby(false);
}

void Game::disconnect(ConnId conn, std::int64_t now_ms) {
  now_ms_ = now_ms;
  auto it = std::find_if(clients_.begin(), clients_.end(),
                         [&](const Client& c) { return c.conn == conn; });
  if (it == clients_.end()) return;
  int index = seat_index(*it);
  if (it->greeted) hold_until_ms_.reset();
  clients_.erase(it);
  if (index >= 0) {
    // The seat waits for its player: in a game the round waits up to the grace time, in the
    // lobby the seat is freed when it ends. Without a grace time a lobby seat goes at once.
    Seat& s = seats_[static_cast<std::size_t>(index)];
    s.conn.reset();
    s.dropped_ms = now_ms;
    if (phase_ == Phase::Playing) {
      plan(s);
    } else if (options_.seat_grace_ms <= 0) {
      remove_seat(static_cast<std::size_t>(index));
    } else {
      changed_ = true;  // the waiting line no longer names it
    }
  }
  reconcile();
}

void Game::advance(std::int64_t now_ms) {
  now_ms_ = now_ms;
  if (hold_until_ms_ && *hold_until_ms_ <= now_ms) hold_until_ms_.reset();
  // Each pass lays one card, so this ends; with no delay a table of bots plays to the end.
  while (phase_ == Phase::Playing) {
    auto due = std::find_if(seats_.begin(), seats_.end(), [&](const Seat& s) {
      return !s.chosen && s.due_ms && *s.due_ms <= now_ms;
    });
    if (due == seats_.end()) break;
    if (present(*due)) {
      time_out(*due);
    } else {
      choose(*due, bot_choice(rows_, due->hand));
    }
  }
  if (phase_ != Phase::Playing) free_dropped_seats();
  reconcile();
}

std::optional<std::int64_t> Game::next_due() const {
  std::optional<std::int64_t> next;
  auto at = [&](std::optional<std::int64_t> t) {
    if (t && (!next || *t < *next)) next = t;
  };
  at(hold_until_ms_);
  if (phase_ == Phase::Countdown) at(countdown_ends_ms_);
  for (const Seat& s : seats_) {
    if (phase_ == Phase::Playing && !s.chosen) at(s.due_ms);
    if (phase_ != Phase::Playing && s.dropped_ms) at(*s.dropped_ms + options_.seat_grace_ms);
  }
  return next;
}

// When the computer chooses for a seat in this round: a computer player (or the computer
// holding a seat) after its delay; a person when their turn runs out; a dropped person when
// the grace (or their turn) runs out, and once the grace is over, as a computer player would.
void Game::plan(Seat& s) {
  s.due_ms.reset();
  if (phase_ != Phase::Playing || s.chosen) return;
  std::optional<std::int64_t> turn_ends;
  if (options_.turn_ms > 0) turn_ends = round_started_ms_ + options_.turn_ms;
  if (present(s)) {
    s.due_ms = turn_ends;
    return;
  }
  std::int64_t takes_over = round_started_ms_;
  if (!s.bot && !s.stand_in && s.dropped_ms) {
    takes_over = std::max(takes_over, *s.dropped_ms + options_.seat_grace_ms);
  }
  std::int64_t due = takes_over + options_.bot_delay_ms;
  if (turn_ends && !s.bot && !s.stand_in) due = std::min(due, std::max(*turn_ends, now_ms_));
  s.due_ms = due;
}

// A person's turn ran out: the computer chooses for them, and after three rounds like this in
// a row they watch while the computer holds the seat to the end of the game.
void Game::time_out(Seat& s) {
  ConnId conn = *s.conn;
  note(conn, "turn ran out: the computer chose");
  ++turns_run_out_;
  if (++s.timeouts >= kTimeoutsBeforeWatching) {
    ++stand_ins_;
    note(conn, "moved to the watchers: " + std::to_string(s.timeouts) + " turns ran out");
    if (Client* c = client_of(s)) c->benched = true;
    s.stand_in = true;
    s.conn.reset();
    changed_ = true;
  }
  choose(s, bot_choice(rows_, s.hand));
}

// In the lobby, a dropped person's seat goes once the grace time is over.
void Game::free_dropped_seats() {
  for (std::size_t i = seats_.size(); i-- > 0;) {
    const Seat& s = seats_[i];
    if (s.dropped_ms && *s.dropped_ms + options_.seat_grace_ms <= now_ms_) remove_seat(i);
  }
}

// The one place where the lobby moves on: whatever the input was, the table ends up in the
// phase its seats and flags call for, and everyone sees the result. Right after a game it waits
// for something to change (or for the hold to pass), so that everyone sees how it ended.
void Game::reconcile() {
  if (held()) return;
  if (phase_ != Phase::Playing && !draining_) {
    if (phase_ == Phase::Countdown && countdown_ends_ms_ <= now_ms_) {
      bench_unready_seats();
      phase_ = Phase::Lobby;
    }
    seat_waiting_clients();
    if (ready_to_start()) {
      deal();
    } else if (!countdown_wanted()) {
      phase_ = Phase::Lobby;
    } else if (phase_ != Phase::Countdown) {
      phase_ = Phase::Countdown;
      countdown_ends_ms_ = now_ms_ + options_.start_countdown_ms;
      note(0, "start countdown: " + std::to_string(options_.start_countdown_ms) + " ms");
    }
  }
  if (changed_) {
    changed_ = false;
    send_state_to_all();
  }
}

std::size_t Game::seats_left(const std::string& address) const {
  if (options_.seats_per_address == 0 || address.empty()) return kMaxSeats;
  auto same = std::count_if(seats_.begin(), seats_.end(),
                            [&](const Seat& s) { return !s.bot && s.address == address; });
  auto taken = static_cast<std::size_t>(same);
  return taken >= options_.seats_per_address ? 0 : options_.seats_per_address - taken;
}

bool Game::take_seat(Client& c) {
  if (seats_.size() >= kMaxSeats || seats_left(c.address) == 0) return false;
  Seat s;
  s.name = c.name;
  s.token = c.token;
  s.conn = c.conn;
  s.address = c.address;
  add_seat(std::move(s));
  return true;
}

// Greeted connections without a seat sit down while seats are free, except those moved to the
// watchers: they sit down again only by saying ready, and then ready. A hello without a name is
// no player's (every client asks for one): it only looks, as a launcher's probe of the port
// does, and never holds a seat in the lobby for the grace time after it has gone.
void Game::seat_waiting_clients() {
  for (Client& c : clients_) {
    if (seats_.size() >= kMaxSeats) return;
    if (!c.greeted || c.name.empty() || (c.benched && !c.wants_seat) || seat_index(c) >= 0) {
      continue;
    }
    if (take_seat(c) && c.wants_seat) {
      seat_of(c)->ready = true;
      c.wants_seat = false;
      c.benched = false;
    }
  }
}

void Game::bench_unready_seats() {
  for (std::size_t i = seats_.size(); i-- > 0;) {
    Seat& s = seats_[i];
    if (!present(s) || s.ready) continue;
    if (Client* c = client_of(s)) c->benched = true;
    note(*s.conn, "moved to the watchers: not ready in time");
    remove_seat(i);
  }
}

// Every seated person is ready (bots always are), and a table of bots alone does not start a
// game nobody watches.
bool Game::ready_to_start() const {
  if (seats_.size() < kMinSeats) return false;
  bool any_human = false;
  for (const Seat& s : seats_) {
    if (!present(s)) continue;
    if (!s.ready) return false;
    any_human = true;
  }
  return any_human;
}

// While at least two players are ready (one of them a person, seated or waiting for a seat)
// and a seated person is not.
bool Game::countdown_wanted() const {
  int ready = 0;
  bool person_ready = false, someone_waits = false;
  for (const Client& c : clients_) {
    if (c.wants_seat) {
      ++ready;
      person_ready = true;
    }
  }
  for (const Seat& s : seats_) {
    if (s.bot) {
      ++ready;
    } else if (present(s) && s.ready) {
      ++ready;
      person_ready = true;
    } else if (present(s)) {
      someone_waits = true;
    }
  }
  return ready >= 2 && person_ready && someone_waits;
}

// People sit before computer players: the first lines of the score overlay are theirs.
void Game::add_seat(Seat seat) {
  seat.player_id = next_player_id_++;
  auto first_bot = std::find_if(seats_.begin(), seats_.end(), [](const Seat& s) { return s.bot; });
  auto at = seat.bot ? seats_.end() : first_bot;
  auto column = at - seats_.begin();
  seats_.insert(at, std::move(seat));
  for (auto& round : history_) round.insert(round.begin() + column, 0);
  changed_ = true;
}

void Game::remove_seat(std::size_t index) {
  seats_.erase(seats_.begin() + static_cast<std::ptrdiff_t>(index));
  for (auto& round : history_) round.erase(round.begin() + static_cast<std::ptrdiff_t>(index));
  changed_ = true;
}

void Game::to_lobby(bool keep_table) {
  phase_ = Phase::Lobby;
  round_ = 0;
  for (Seat& s : seats_) {
    s.hand.clear();
    s.chosen.reset();
    s.due_ms.reset();
    s.reset_asked_ms.reset();
    s.timeouts = 0;
    s.ready = false;  // bots too: they count as ready whatever their flag shows
    if (!keep_table) s.score = 0;
  }
  if (!keep_table) {
    for (Row& row : rows_) row.clear();
    history_.clear();
  }
  // Seats the computer held only so that the game could finish go: those whose player watches,
  // and those whose player's grace time is over.
  for (std::size_t i = seats_.size(); i-- > 0;) {
    if (seats_[i].stand_in) remove_seat(i);
  }
  free_dropped_seats();
  changed_ = true;
}

void Game::drain() {
  draining_ = true;
  hold_until_ms_.reset();
  if (phase_ == Phase::Countdown) phase_ = Phase::Lobby;
}

std::size_t Game::seated_people() const {
  return static_cast<std::size_t>(std::count_if(seats_.begin(), seats_.end(), present));
}

void Game::start_game(std::int64_t now_ms) {
  now_ms_ = now_ms;
  deal();
  reconcile();
}

// A dropped person who was not ready is not dealt in.
void Game::deal() {
  for (std::size_t i = seats_.size(); i-- > 0;) {
    if (seats_[i].dropped_ms && !seats_[i].ready) remove_seat(i);
  }
  std::vector<int> deck(kHighestCard - kLowestCard + 1);
  std::iota(deck.begin(), deck.end(), kLowestCard);
  for (std::size_t i = deck.size() - 1; i > 0; --i) {
    std::swap(deck[i], deck[static_cast<std::size_t>(rng_() % (i + 1))]);
  }
  auto next = deck.begin();
  for (Row& row : rows_) row.assign(1, *next++);
  history_.clear();
  round_ = 1;
  round_started_ms_ = now_ms_;
  phase_ = Phase::Playing;
  ++games_started_;
  for (Seat& s : seats_) {
    s.hand.assign(next, next + kHandSize);
    next += kHandSize;
    std::sort(s.hand.begin(), s.hand.end());
    s.chosen.reset();
    s.ready = s.ready || s.bot;
    s.score = 0;
    s.timeouts = 0;
    plan(s);
  }
  changed_ = true;
}

void Game::choose(Seat& seat, int card) {
  seat.hand.erase(std::find(seat.hand.begin(), seat.hand.end(), card));
  seat.chosen = card;
  seat.due_ms.reset();
  changed_ = true;
  if (std::all_of(seats_.begin(), seats_.end(), [](const Seat& s) { return s.chosen; })) {
    resolve();
  }
}

void Game::resolve() {
  std::vector<Choice> choices;
  for (std::size_t i = 0; i < seats_.size(); ++i) {
    choices.push_back({static_cast<int>(i), *seats_[i].chosen});
  }
  std::vector<RoundEvent> laid = resolve_round(rows_, std::move(choices));
  std::vector<int> taken(seats_.size(), 0);
  ordered_json events = ordered_json::array();
  for (const RoundEvent& e : laid) {
    Seat& s = seats_[static_cast<std::size_t>(e.seat)];
    taken[static_cast<std::size_t>(e.seat)] += e.taken;
    s.score += e.taken;
    ordered_json ev;
    ev["type"] = event_name(e.type);
    ev["player_id"] = s.player_id;
    ev["card"] = e.card;
    ev["taken_bullheads"] = e.taken;
    events.push_back(std::move(ev));
  }
  history_.push_back(std::move(taken));
  ordered_json msg;
  msg["type"] = "events";
  msg["events"] = std::move(events);
  send_to_all(msg);

  if (round_ < options_.rounds) {
    ++round_;
    round_started_ms_ = now_ms_;
    for (Seat& s : seats_) {
      s.chosen.reset();
      plan(s);
    }
    return;
  }
  ++games_finished_;
  ordered_json over;
  over["type"] = "game_over";
  over["scores"] = ordered_json::array();
  over["names"] = ordered_json::array();
  for (const Seat& s : seats_) {
    over["scores"].push_back(s.score);
    over["names"].push_back(s.name);
  }
  over["round_history"] = history_;
  send_to_all(over);
  to_lobby(true);
  hold_until_ms_ = now_ms_ + kGameOverHoldMs;
}

ordered_json Game::state_for(int you_index) const {
  ordered_json m;
  m["type"] = "state";
  m["round"] = round_;
  m["you_index"] = you_index;
  ordered_json names = ordered_json::array(), ids = ordered_json::array(),
               ready = ordered_json::array(), scores = ordered_json::array(),
               waiting = ordered_json::array(), waiting_names = ordered_json::array();
  for (std::size_t i = 0; i < seats_.size(); ++i) {
    const Seat& s = seats_[i];
    names.push_back(s.name);
    ids.push_back(s.player_id);
    ready.push_back(s.ready);
    scores.push_back(s.score);
    // In a game: whose card the round waits for; in the lobby: the people not ready yet.
    bool waited_for = phase_ == Phase::Playing ? !s.chosen : present(s) && !s.ready;
    if (waited_for) {
      waiting.push_back(i);
      waiting_names.push_back(s.name);
    }
  }
  m["names"] = std::move(names);
  m["seat_ids"] = std::move(ids);
  m["ready"] = std::move(ready);
  m["hand"] = you_index >= 0 ? ordered_json(seats_[static_cast<std::size_t>(you_index)].hand)
                             : ordered_json::array();
  m["rows"] = ordered_json::array();
  for (const Row& row : rows_) m["rows"].push_back(row);
  m["waiting_for"] = std::move(waiting);
  m["waiting_names"] = std::move(waiting_names);
  m["scores"] = std::move(scores);
  m["round_history"] = ordered_json::array();
  for (const auto& round : history_) m["round_history"].push_back(round);
  m["game_active"] = phase_ == Phase::Playing;
  return m;
}

void Game::send(ConnId conn, const ordered_json& msg) {
  send_line(conn, std::make_shared<const std::string>(write_line(msg)), false);
}

void Game::send_line(ConnId conn, std::shared_ptr<const std::string> line, bool state) {
  actions_.push_back({Action::Kind::Send, conn, {}, std::move(line), state});
}

void Game::note(ConnId conn, std::string text) {
  actions_.push_back({Action::Kind::Note, conn, std::move(text), {}});
}

void Game::send_state(Client& c, std::shared_ptr<const std::string> line) {
  if (c.last_state && *c.last_state == *line) return;
  c.last_state = line;
  send_line(c.conn, std::move(line), true);
}

void Game::send_state_to_all() {
  // Everyone without a seat sees the same state: a crowd of watchers costs one rendering.
  std::shared_ptr<const std::string> watching;
  for (Client& c : clients_) {
    if (!c.greeted) continue;
    int seat = seat_index(c);
    if (seat >= 0) {
      send_state(c, std::make_shared<const std::string>(write_line(state_for(seat))));
      continue;
    }
    if (!watching) watching = std::make_shared<const std::string>(write_line(state_for(-1)));
    send_state(c, watching);
  }
}

void Game::send_to_all(const ordered_json& msg) {
  std::shared_ptr<const std::string> line;  // written once, and only when someone listens
  for (const Client& c : clients_) {
    if (!c.greeted) continue;
    if (!line) line = std::make_shared<const std::string>(write_line(msg));
    send_line(c.conn, line, false);
  }
}

}  // namespace taluvo::server
