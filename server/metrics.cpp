#include "server/metrics.h"

namespace taluvo::server {
namespace {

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
  family(out, "taluvo_seated_humans", "gauge", "People seated at the table.");
  sample(out, "taluvo_seated_humans", g.seated_humans);
  family(out, "taluvo_watchers", "gauge", "Connections that said hello and have no seat.");
  sample(out, "taluvo_watchers", g.watchers);
  family(out, "taluvo_games_started_total", "counter", "Games dealt.");
  sample(out, "taluvo_games_started_total", g.games_started);
  family(out, "taluvo_games_finished_total", "counter", "Games played to their last round.");
  sample(out, "taluvo_games_finished_total", g.games_finished);
  family(out, "taluvo_computer_stand_ins_total", "counter",
         "Seats the computer held for the rest of a game after the player's turns ran out.");
  sample(out, "taluvo_computer_stand_ins_total", g.stand_ins);
  family(out, "taluvo_turns_run_out_total", "counter",
         "Cards the computer chose for a person whose turn ran out.");
  sample(out, "taluvo_turns_run_out_total", g.turns_run_out);
  family(out, "taluvo_refused_connections_total", "counter", "Connections refused, by reason.");
  sample(out, "taluvo_refused_connections_total{reason=\"per_address\"}", m.refused_per_address);
  sample(out, "taluvo_refused_connections_total{reason=\"full\"}", m.refused_full);
  sample(out, "taluvo_refused_connections_total{reason=\"descriptors\"}", m.refused_descriptors);
  family(out, "taluvo_rate_limited_total", "counter",
         "Lines and pings ignored over a connection's rate.");
  sample(out, "taluvo_rate_limited_total{what=\"lines\"}", m.rate_limited_lines);
  sample(out, "taluvo_rate_limited_total{what=\"pings\"}", m.rate_limited_pings);
  family(out, "taluvo_received_bytes_total", "counter", "Bytes read from all connections.");
  sample(out, "taluvo_received_bytes_total", m.bytes_in);
  family(out, "taluvo_sent_bytes_total", "counter", "Bytes written to all connections.");
  sample(out, "taluvo_sent_bytes_total", m.bytes_out);
  family(out, "taluvo_page_requests_total", "counter", "Requests for a file of the page.");
  sample(out, "taluvo_page_requests_total", m.page_requests);
  family(out, "taluvo_page_not_modified_total", "counter",
         "Requests for a file of the page answered 304 Not Modified.");
  sample(out, "taluvo_page_not_modified_total", m.page_not_modified);
  family(out, "taluvo_draining", "gauge", "1 while the server stops: no newcomers, the game ends.");
  sample(out, "taluvo_draining", g.draining ? 1 : 0);
  return out;
}

}  // namespace taluvo::server
