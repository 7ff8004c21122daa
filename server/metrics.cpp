/*
 * Renders the server's counters and gauges as Prometheus text. For each family, `family` writes
 * the HELP and TYPE lines, then `sample` writes its samples. Connections are written for four
 * transports in a fixed order, and a transport missing from the map counts as 0, so every scrape
 * shows the same series. Most families have one sample each and come from one table. Refused
 * connections and rate limiting each form one family with a label per reason.
 */
#include "server/metrics.h"

namespace taluvo::server {
namespace {

// Writes the two header lines a family needs before its samples; name and help go in as given,
// with no escaping.
void family(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// One sample line holds the name (labels included), a space and the value in decimal: `sample(out,
// "x", 3)` appends "x 3\n".
void sample(std::string& out, const std::string& name, std::uint64_t value) {
  out += name + ' ' + std::to_string(value) + '\n';
}

}  // namespace

std::string render_metrics(const Metrics& m, const Gauges& g) {
  std::string out;
  family(out, "taluvo_connections", "gauge", "Open connections by what they speak.");
  for (const char* t : {"admin", "game", "http", "websocket"}) {
    auto it = g.connections.find(t);
    sample(out, std::string("taluvo_connections{transport=\"") + t + "\"}",
           it == g.connections.end() ? 0 : it->second);
  }
  // Families of one sample each.
  const struct {
    const char* name;
    const char* type;
    const char* help;
    std::uint64_t value;
  } single[] = {
      {"taluvo_seated_humans", "gauge", "People seated at the table.", g.seated_humans},
      {"taluvo_watchers", "gauge", "Connections that said hello and have no seat.", g.watchers},
      {"taluvo_games_started_total", "counter", "Games dealt.", g.games_started},
      {"taluvo_games_finished_total", "counter", "Games played to their last round.",
       g.games_finished},
      {"taluvo_computer_stand_ins_total", "counter",
       "Seats the computer held for the rest of a game after the player's turns ran out.",
       g.stand_ins},
      {"taluvo_turns_run_out_total", "counter",
       "Cards the computer chose for a person whose turn ran out.", g.turns_run_out},
      {"taluvo_received_bytes_total", "counter", "Bytes read from all connections.", m.bytes_in},
      {"taluvo_sent_bytes_total", "counter", "Bytes written to all connections.", m.bytes_out},
      {"taluvo_page_requests_total", "counter", "Requests for a file of the page.",
       m.page_requests},
      {"taluvo_page_not_modified_total", "counter",
       "Requests for a file of the page answered 304 Not Modified.", m.page_not_modified},
      {"taluvo_draining", "gauge", "1 while the server stops: no newcomers, the game ends.",
       g.draining ? 1u : 0u},
  };
  // Each row gives its header and its one sample under the same bare name, so these series carry
  // no labels; `draining` is written as 1 or 0.
  for (const auto& f : single) {
    family(out, f.name, f.type, f.help);
    sample(out, f.name, f.value);
  }
  family(out, "taluvo_refused_connections_total", "counter", "Connections refused, by reason.");
  // The three refusal reasons share one family and are told apart by the `reason` label.
  sample(out, "taluvo_refused_connections_total{reason=\"per_address\"}", m.refused_per_address);
  sample(out, "taluvo_refused_connections_total{reason=\"full\"}", m.refused_full);
  sample(out, "taluvo_refused_connections_total{reason=\"descriptors\"}", m.refused_descriptors);
  family(out, "taluvo_rate_limited_total", "counter",
         "Lines and pings ignored over a connection's rate.");
  sample(out, "taluvo_rate_limited_total{what=\"lines\"}", m.rate_limited_lines);
  sample(out, "taluvo_rate_limited_total{what=\"pings\"}", m.rate_limited_pings);
  return out;
}

}  // namespace taluvo::server
