// The game core's own cost: whole seeded games of ten computer players without delay, with no
// sockets, and the resident memory after many games on one table.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "server/game.h"

namespace {

using taluvo::server::Game;
using taluvo::server::GameOptions;

Game ten_bots(std::uint64_t seed) {
  GameOptions o;
  o.bots = 10;
  o.bot_delay_ms = 0;
  o.seed = seed;
  o.new_token = [] { return std::string("t"); };
  return Game(o);
}

void play_one(Game& game) {
  game.start_game(0);
  game.advance(0);  // no delay: every round is played here
  benchmark::DoNotOptimize(game.take_actions());
}

void BM_GameCore(benchmark::State& state) {
  Game game = ten_bots(1);
  for (auto _ : state) play_one(game);
  state.counters["games/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GameCore);

// The same with ten watching connections, so every state and event line is built as well.
void BM_GameWithTenListeners(benchmark::State& state) {
  Game game = ten_bots(1);
  for (taluvo::server::ConnId c = 1; c <= 10; ++c) {
    game.connect(c);
    game.receive(c, R"({"type": "hello", "name": "watcher", "token": null})", 0);
  }
  game.discard_actions();
  std::size_t bytes = 0;
  for (auto _ : state) {
    game.start_game(0);
    game.advance(0);
    for (const auto& a : game.take_actions()) bytes += a.line ? a.line->size() : 0;
  }
  state.counters["games/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes/game"] =
      static_cast<double>(bytes) /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_GameWithTenListeners);

long rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Resident memory before and after 10,000 games on one table: nothing may accumulate.
void BM_RssAcross10000Games(benchmark::State& state) {
  for (auto _ : state) {
    Game game = ten_bots(7);
    play_one(game);  // warm: every buffer at its working size
    long before = rss_kib();
    for (int i = 0; i < 10000; ++i) play_one(game);
    long after = rss_kib();
    state.counters["rss_before_KiB"] = static_cast<double>(before);
    state.counters["rss_after_KiB"] = static_cast<double>(after);
    state.counters["games_finished"] = static_cast<double>(game.games_finished());
  }
}
BENCHMARK(BM_RssAcross10000Games)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
