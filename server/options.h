#pragma once
// The server's settings, and the one table of its command-line options (name, value, range,
// help) from which parsing, the usage text and the check of the manual page all come.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace taluvo::server {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 5000;  // 0: any free port
  int bots = 0;
  std::optional<std::uint64_t> seed;  // none: from the system's random source
  int rounds = 10;
  std::int64_t bot_delay_ms = 600;
  std::string log_path;  // empty: no log
  // Open connections at most; when full, a newcomer takes the place of a connection that has
  // not said hello, or else of a watcher from a busier address; never of a seated player.
  std::size_t max_connections = 64;
  // IPv6 peers count by their /64 network, which one host usually holds whole.
  std::size_t max_connections_per_address = 8;
  // Seats one address may take: enough for a LAN party behind one router.
  std::size_t max_seats_per_address = 4;
  // A connection that has not said hello by then is closed.
  std::int64_t hello_timeout_ms = 10'000;
  // An honest client says hello at once: when full, one silent for longer makes room first.
  std::int64_t hello_grace_ms = 1'500;
  // Once two seats are ready, the others have this long to be ready too, or they watch.
  std::int64_t start_countdown_ms = 60'000;
  // How long a round waits for a connected person before the computer chooses for them; 0: no
  // limit.
  int turn_seconds = 60;
  // How long a dropped person keeps the seat (in a game the round waits for them that long).
  std::int64_t seat_grace_ms = 30'000;
  // Lines per connection and second; the rest are ignored.
  int lines_per_second = 10;
  // How many connections an address opened lately halves every this long.
  std::int64_t address_window_ms = 10'000;
  // Longer lines are ignored without being held; every honest line is far shorter.
  std::size_t max_line_bytes = 4096;
  // Bytes waiting for one client before that client counts as dead and is dropped.
  std::size_t outbox_limit = 1u << 20;
  // A second port on the same host for browsers: the page's files from `web_dir` over HTTP,
  // and the game over a WebSocket at /taluvo. None: off; 0: any free port.
  std::optional<int> web_port;
  std::string web_dir;  // empty: no files, only the WebSocket
  // Host names the web port answers besides the IP literals of its own addresses.
  std::vector<std::string> web_hosts;
  // Reverse proxies (ADDRESS or ADDRESS/BITS) whose X-Forwarded-For names the client.
  std::vector<std::string> trusted_proxies;
  // A port for the host's monitoring (/healthz, /metrics); none: off.
  std::optional<int> admin_port;
  std::string admin_host = "127.0.0.1";
  // How long a stop waits for the game running to end.
  int drain_seconds = 600;
  // A local game for this client program: it is started, and the server serves only when no
  // game server answers on host:port, and ends with the client.
  std::string local_game;
};

// Where an option's value goes.
using OptionField =
    std::variant<std::monostate, int ServerOptions::*, std::int64_t ServerOptions::*,
                 std::size_t ServerOptions::*, std::optional<int> ServerOptions::*,
                 std::optional<std::uint64_t> ServerOptions::*, std::string ServerOptions::*,
                 std::vector<std::string> ServerOptions::*>;

struct OptionSpec {
  std::string_view name;   // "--port"
  std::string_view value;  // what the usage calls the value: "PORT"
  OptionField field;       // none: accepted and ignored
  std::uint64_t min = 0;   // numbers only
  std::uint64_t max = 0;
  std::string_view help;
};

std::span<const OptionSpec> option_table();

// The default of an option as the usage and the manual page give it; empty when it has none.
std::string option_default(const OptionSpec& spec);

std::string usage();

enum class ParseResult { Run, Help, Error };
// Fills `options` from the command line ("--name value" or "--name=value"); on an error,
// `message` says why.
ParseResult parse_options(int argc, const char* const* argv, ServerOptions& options,
                          std::string& message);

}  // namespace taluvo::server
