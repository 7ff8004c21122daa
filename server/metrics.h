#pragma once
// What the admin port tells a monitoring system: counters the event loop and the page keep,
// and figures read off the game when asked, in the Prometheus text format.
#include <cstdint>
#include <map>
#include <string>

namespace taluvo::server {

struct Metrics {
  std::uint64_t refused_per_address = 0;
  std::uint64_t refused_full = 0;
  std::uint64_t refused_descriptors = 0;
  std::uint64_t rate_limited_lines = 0;
  std::uint64_t rate_limited_pings = 0;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::uint64_t page_requests = 0;
  std::uint64_t page_not_modified = 0;
};

// Figures of the moment, read when the metrics are asked for.
struct Gauges {
  std::map<std::string, std::uint64_t> connections;  // by transport
  std::uint64_t seated_humans = 0;
  std::uint64_t watchers = 0;
  std::uint64_t games_started = 0;
  std::uint64_t games_finished = 0;
  std::uint64_t stand_ins = 0;      // seats the computer took over for the rest of a game
  std::uint64_t turns_run_out = 0;  // cards the computer chose for a person whose turn ran out
  bool draining = false;
};

std::string render_metrics(const Metrics& m, const Gauges& g);

}  // namespace taluvo::server
