// Receiver throughput (parse + dispatch + on_state of a realistic state line) and how long the
// UI thread waits for the client-state lock while a peer floods the connection.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "client/handlers.h"
#include "net/dispatch.h"
#include "net/line_reader.h"
#include "net/net_client.h"
#include "support/loopback_peer.h"

namespace taluvo {
namespace {

const std::string kStateLine =
    R"({"type": "state", "round": 4, "you_index": 1, "names": ["Anna", "Ben", "Cleo", "Dan"], )"
    R"("seat_ids": [101, 102, 103, 104], "ready": [true, true, true, true], )"
    R"("hand": [3, 17, 22, 41, 55, 67, 80], "rows": [[5, 12, 19], [33, 35], [60, 61, 62, 63, 64], [90, 97]], )"
    R"("waiting_for": [0, 2], "waiting_names": ["Anna", "Cleo"], "scores": [3, 0, 12, 7], )"
    R"("round_history": [[1, 0, 5, 2], [2, 0, 7, 5], [0, 0, 0, 0]], "game_active": true})";

const std::string kEventsLine =
    R"({"type": "events", "events": [{"type": "place_card", "player_id": 101, "card": 21}, )"
    R"({"type": "take_row", "player_id": "103", "card": 2, "taken_bullheads": 5}, )"
    R"({"type": "sixth_card", "player_id": 104, "card": 65, "taken_bullheads": 9}, )"
    R"({"type": "place_card", "player_id": 102, "card": 70}]})";

Handlers handlers_for(ClientState& st) {
  return {[&](nlohmann::json m) { on_state(st, std::move(m)); },
          [&](nlohmann::json m) { on_game_over(st, std::move(m), 0); },
          [&](nlohmann::json m) { on_events(st, m); },
          [&](nlohmann::json m) { on_ack(st, m, nullptr); }};
}

void BM_StateLine(benchmark::State& state) {
  ClientState st;
  Handlers h = handlers_for(st);
  for (auto _ : state) benchmark::DoNotOptimize(dispatch_line(kStateLine, h));
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StateLine);

// Framing cost per byte when the peer's bytes arrive in reads of the given size: a peer that
// trickles one byte at a time must cost about a byte's work per read, not a buffer's.
void BM_LineReaderReadSize(benchmark::State& state) {
  const std::size_t read_size = static_cast<std::size_t>(state.range(0));
  std::string stream;
  while (stream.size() < (256u << 10)) stream += kStateLine + "\n";
  std::size_t lines = 0;
  for (auto _ : state) {
    std::size_t pos = 0;
    LineReader reader([&](char* buf, std::size_t n) -> ssize_t {
      std::size_t k = std::min({n, read_size, stream.size() - pos});
      std::copy_n(stream.data() + pos, k, buf);
      pos += k;
      return static_cast<ssize_t>(k);
    });
    std::string line;
    while (reader.next(line) == LineReader::Status::Line) ++lines;
  }
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_LineReaderReadSize)->Arg(1)->Arg(64)->Arg(65536);

// A peer floods state and events lines; this thread takes the lock as a frame does and keeps
// the longest wait.
void BM_UiLockWaitUnderFlood(benchmark::State& state) {
  testing::LoopbackPeer peer;
  ClientState st;
  Handlers h = handlers_for(st);
  NetClient client("127.0.0.1", peer.port(), "bench", std::nullopt, h.on_state, h.on_game_over,
                   h.on_events, h.on_ack);
  client.start();
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    std::string batch;
    for (int i = 0; i < 200; ++i) batch += kStateLine + "\n" + kEventsLine + "\n";
    while (!stop) peer.send(batch);
  });
  double max_wait_us = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    Snapshot snap;
    EventLog log;
    {
      std::lock_guard<std::mutex> lock(st.mutex);
      auto t1 = std::chrono::steady_clock::now();
      max_wait_us =
          std::max(max_wait_us, std::chrono::duration<double, std::micro>(t1 - t0).count());
      snap = st.state;
      log = st.event_log;
    }
    benchmark::DoNotOptimize(snap);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop = true;
  peer.close_connection();
  flood.join();
  state.counters["max_wait_us"] = max_wait_us;
}
BENCHMARK(BM_UiLockWaitUnderFlood)->Iterations(5000)->UseRealTime();

}  // namespace
}  // namespace taluvo

BENCHMARK_MAIN();
