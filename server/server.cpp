// The server put together: the event loop with its ports, the game as the table it serves, the
// page files and the host names of the web port, and the traffic log.
#include "server/server.h"

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "server/game.h"
#include "server/hosts.h"
#include "server/line_log.h"
#include "server/loop.h"
#include "server/metrics.h"
#include "server/page_files.h"
#include "server/proxies.h"
#include "server/token.h"

namespace taluvo::server {
namespace {

GameOptions game_options(const ServerOptions& o, std::uint64_t seed) {
  GameOptions g;
  g.bots = o.bots;
  g.rounds = o.rounds;
  g.bot_delay_ms = o.bot_delay_ms;
  g.seed = seed;
  g.new_token = random_token;
  g.seats_per_address = o.max_seats_per_address;
  g.start_countdown_ms = o.start_countdown_ms;
  // Widened before multiplying so a large number of seconds does not overflow int.
  g.turn_ms = std::int64_t{o.turn_seconds} * 1000;
  g.seat_grace_ms = o.seat_grace_ms;
  return g;
}

TrustedProxies trusted_proxies(const std::vector<std::string>& entries) {
  try {
    return TrustedProxies(entries);
  } catch (const std::invalid_argument& e) {
    // The message names the option, so the user sees which flag held the bad entry.
    throw std::runtime_error(std::string("--trusted-proxy ") + e.what());
  }
}

}  // namespace

struct Server::Impl final : Table {
  // Members initialize in declaration order, not this list's: options first, then metrics and log
  // before game and loop, which use them.
  explicit Impl(ServerOptions o)
      : options(std::move(o)),
        log(options.log_path.empty() ? std::make_unique<LineLog>()
                                     : std::make_unique<LineLog>(options.log_path)),
        seed(options.seed ? *options.seed : random_seed()),
        game(game_options(options, seed)),
        files(options.web_dir),
        proxies(trusted_proxies(options.trusted_proxies)),
        loop(options, *log, *this, metrics) {
    if (!options.web_dir.empty() && !std::filesystem::is_directory(options.web_dir)) {
      throw std::runtime_error(options.web_dir + ": not a directory");
    }
    // The game port is listened on first, so it is listener 0, the one address() and port() read.
    loop.listen(options.host, options.port, "",
                [this](const sys::Peer&) { return make_line_transport(options.max_line_bytes); });
    if (options.web_port) {
      // The transport factory runs only when a connection arrives, so site may still be filled in
      // after the listener exists.
      web = loop.listen(options.host, *options.web_port, " to the web port",
                        [this](const sys::Peer& p) { return make_http_transport(site, p.ip); });
      // HostCheck needs the web listener's bound address, so it can only be made after listen().
      hosts = std::make_unique<HostCheck>(options.web_hosts, loop.bound_ip(*web),
                                          sys::interface_addresses);
      site = WebSite{&files, hosts.get(), &proxies, options.max_line_bytes, &metrics};
    }
    if (options.admin_port) {
      // The admin port reports not serving once the loop is draining.
      admin_site.serving = [this] { return !loop.draining(); };
      admin_site.metrics = [this] { return render_metrics(metrics, gauges()); };
      admin = loop.listen(
          options.admin_host, *options.admin_port, " to the admin port",
          [this](const sys::Peer&) { return make_admin_transport(admin_site); }, true);
    }
  }

  // A snapshot of the loop's and the game's counts, taken each time the metrics are rendered.
  Gauges gauges() const {
    Gauges g;
    g.connections = loop.connections();
    g.seated_humans = game.seated_people();
    g.watchers = game.watchers().size();
    g.games_started = game.games_started();
    g.games_finished = game.games_finished();
    g.stand_ins = game.stand_ins();
    g.turns_run_out = game.turns_run_out();
    g.draining = loop.draining();
    return g;
  }

  // ---- the game as the loop's table ----

  void joined(ConnId id, const std::string& key) override {
    // Each of the loop's events runs through step(), so the game's actions go out right after it
    // handles them.
    step([&] { game.connect(id, key); });
  }
  void line(ConnId id, std::string_view text) override {
    step([&] { game.receive(id, text, loop.now()); });
  }
  void left(ConnId id) override {
    step([&] { game.disconnect(id, loop.now()); });
  }
  void due() override {
    step([&] { game.advance(loop.now()); });
  }
  std::optional<std::int64_t> next_due() const override { return game.next_due(); }
  bool greeted(ConnId id) const override { return game.greeted(id); }
  void drain() override { game.drain(); }
  bool idle() const override { return !game.game_active(); }
  bool seated(ConnId id) const override {
    for (const Seat& s : game.seats()) {
      if (s.conn == id) return true;
    }
    return false;
  }

  // Runs one step of the game and hands out what it asked for.
  template <typename Step>
  void step(Step run) {
    try {
      run();
    } catch (...) {
      // Actions queued by a step that threw are dropped before rethrowing, so none of its
      // half-done work is sent.
      game.discard_actions();
      throw;
    }
    // Actions are handed out in the order the game queued them.
    for (Action& a : game.take_actions()) {
      switch (a.kind) {
        case Action::Kind::Send:
          loop.send(a.conn, std::move(a.line), a.state);
          break;
        case Action::Kind::Close:
          loop.close(a.conn, a.text);
          break;
        case Action::Kind::Note:
          log->note(a.conn, a.text);
          break;
      }
    }
  }

  ServerOptions options;
  Metrics metrics;
  std::unique_ptr<LineLog> log;
  std::uint64_t seed;
  Game game;
  PageFiles files;
  TrustedProxies proxies;
  std::unique_ptr<HostCheck> hosts;
  WebSite site;
  AdminSite admin_site;
  EventLoop loop;
  std::optional<std::size_t> web;    // the web port's listener
  std::optional<std::size_t> admin;  // the admin port's

  // running is touched only by start() and stop(); ended is atomic because the loop thread sets it
  // while stopped() may read it from another thread.
  std::thread loop_thread;
  bool running = false;
  std::atomic<bool> ended{false};  // the loop has returned
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() {
  // Stopping here joins the loop thread before Impl, which the thread uses, is destroyed.
  stop();
}

std::string Server::address() const {
  return impl_->loop.address(0);
}

int Server::port() const {
  return impl_->loop.port(0);
}

std::string Server::web_address() const {
  // Without a web port the address is empty and the port -1.
  return impl_->web ? impl_->loop.address(*impl_->web) : std::string();
}

int Server::web_port() const {
  return impl_->web ? impl_->loop.port(*impl_->web) : -1;
}

std::uint64_t Server::seed() const {
  return impl_->seed;
}

void Server::start() {
  // A second start() does nothing.
  if (impl_->running) return;
  impl_->running = true;
  impl_->loop_thread = std::thread([this] {
    impl_->loop.run();
    // Set only once run() has returned, whether by stop() or by the loop ending on its own.
    impl_->ended = true;
  });
}

void Server::stop() {
  Impl& s = *impl_;
  // Without a running loop there is no thread to join.
  if (!s.running) return;
  s.running = false;
  s.loop.stop();
  s.loop_thread.join();
}

void Server::flush_log() {
  impl_->log->flush();
}

std::string Server::admin_address() const {
  return impl_->admin ? impl_->loop.address(*impl_->admin) : std::string();
}

int Server::admin_port() const {
  return impl_->admin ? impl_->loop.port(*impl_->admin) : -1;
}

void Server::drain() {
  impl_->loop.drain();
}

bool Server::stopped() const {
  return impl_->ended;
}

void Server::reopen_log() {
  impl_->log->reopen();
}

}  // namespace taluvo::server
