/*
 * Turns the command line into ServerOptions from a single table, `kOptions`. Each row names the
 * option and its value word, holds a member pointer to the field it fills, and gives a numeric
 * range and help text. `parse_options` finds the row for each argument, and `SetValue`, visited on
 * the row's field variant, parses and stores the value. `usage` and `option_default` read the same
 * rows; `DefaultText` formats the fields of a default-constructed ServerOptions.
 */
#include "server/options.h"

#include <algorithm>
#include <charconv>

#include "server/game.h"

namespace taluvo::server {
namespace {

using S = ServerOptions;
// Milliseconds in one day, the upper bound of most timing options.
constexpr std::uint64_t kDay = 86'400'000;

// Rows appear in usage in this order. `min` and `max` bound numeric values inclusively and go
// unused for string fields. `--watcher-idle-ms` has an empty field: its value must still be a
// number from 1 to a day, and is then dropped.
constexpr OptionSpec kOptions[] = {
    {"--host", "ADDRESS", &S::host, 0, 0,
     "address to listen on; 0.0.0.0 or :: lets players on the local network join"},
    {"--port", "PORT", &S::port, 0, 65535, "TCP port of the game, the port every client uses"},
    {"--bots", "N", &S::bots, 0, kMaxSeats - 1,
     "computer players; at least one seat stays free for a person"},
    {"--seed", "S", &S::seed, 0, UINT64_MAX,
     "seed of the deal and the computer players' choices; the same seed repeats the game"},
    {"--rounds", "N", &S::rounds, 1, kHandSize, "rounds per game"},
    {"--bot-delay-ms", "MS", &S::bot_delay_ms, 0, 3'600'000,
     "time a computer player takes before it chooses"},
    {"--log", "FILE", &S::log_path, 0, 0,
     "write every line received and sent, and what the server did, to FILE (owner-only); "
     "SIGHUP opens it anew (Windows has no SIGHUP)"},
    {"--max-connections", "N", &S::max_connections, 1, 1'000'000,
     "connections open at once, in all"},
    {"--max-per-address", "N", &S::max_connections_per_address, 1, 1'000'000,
     "connections open at once from one address (an IPv6 /64 counts as one)"},
    {"--max-seats-per-address", "N", &S::max_seats_per_address, 1, kMaxSeats,
     "seats one address may hold at once"},
    {"--hello-timeout-ms", "MS", &S::hello_timeout_ms, 1, kDay,
     "a connection that has not said hello (or asked for a page) by then is closed"},
    {"--hello-grace-ms", "MS", &S::hello_grace_ms, 0, kDay,
     "when full, a connection silent for longer than this makes room first"},
    {"--start-countdown-ms", "MS", &S::start_countdown_ms, 0, kDay,
     "once two players are ready, the time the others have before they watch"},
    {"--turn-seconds", "N", &S::turn_seconds, 0, 86'400,
     "a person who has not chosen by then gets the computer's choice; 0: no limit"},
    {"--seat-grace-ms", "MS", &S::seat_grace_ms, 0, kDay,
     "how long a dropped person keeps the seat and the round waits for them"},
    {"--lines-per-second", "N", &S::lines_per_second, 1, 1'000'000,
     "lines taken from one connection per second, with a burst of twice as many"},
    {"--watcher-idle-ms", "MS", {}, 1, kDay, "accepted for older scripts and ignored"},
    {"--web-port", "PORT", &S::web_port, 0, 65535,
     "a second port for browsers: the page and the game over a WebSocket; off unless given"},
    {"--web-dir", "DIR", &S::web_dir, 0, 0, "the folder of the built page the web port serves"},
    {"--web-host", "NAME", &S::web_hosts, 0, 0,
     "a host name the web port answers, besides its own addresses (repeatable)"},
    {"--trusted-proxy", "ADDR[/BITS]", &S::trusted_proxies, 0, 0,
     "a reverse proxy whose X-Forwarded-For names the client (repeatable)"},
    {"--admin-port", "PORT", &S::admin_port, 0, 65535,
     "a port for monitoring: /healthz and /metrics; off unless given"},
    {"--admin-host", "ADDRESS", &S::admin_host, 0, 0, "the address the admin port listens on"},
    {"--drain-seconds", "N", &S::drain_seconds, 0, 86'400,
     "on SIGTERM (Ctrl+Break on Windows), how long the game running may take to end before the "
     "server stops"},
    {"--local-game", "CLIENT", &S::local_game, 0, 0,
     "start the client program CLIENT for a game here: serve only when no game server answers "
     "on --host and --port, and stop when the client and what it started have ended"},
};

// Parses the whole text as an unsigned decimal in the row's range, and stores it only then. A
// sign, spaces, trailing text or overflow past 64 bits all fail; for "5000x", `from_chars` stops
// short of the end. The range check runs before the cast, so the table's max must fit T. `--seed`
// allows UINT64_MAX because its field is 64-bit.
template <typename T>
bool parse_number(std::string_view text, const OptionSpec& spec, T& out) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < spec.min || v > spec.max) {
    return false;
  }
  out = static_cast<T>(v);
  return true;
}

// Stores one value into whichever member the field variant names; each overload returns false for
// a value the option refuses.
struct SetValue {
  const OptionSpec& spec;
  std::string_view text;
  ServerOptions& o;
  // An ignored option still has its value checked, then thrown away.
  bool operator()(std::monostate) const {
    std::uint64_t unused = 0;
    return parse_number(text, spec, unused);
  }
  // An empty value is stored yet refused, and `parse_options` then stops with an error.
  bool operator()(std::string ServerOptions::*f) const {
    o.*f = std::string(text);
    return !text.empty();
  }
  // Repeatable options append each value in the order given.
  bool operator()(std::vector<std::string> ServerOptions::*f) const {
    (o.*f).emplace_back(text);
    return !text.empty();
  }
  // Optional numbers parse into a local, so the optional is set only when the value is accepted.
  template <typename T>
  bool operator()(std::optional<T> ServerOptions::*f) const {
    T v{};
    if (!parse_number(text, spec, v)) return false;
    o.*f = v;
    return true;
  }
  // Covers the int, int64_t and size_t members; string, vector and optional members go to their
  // own overloads, which win overload resolution.
  template <typename T>
  bool operator()(T ServerOptions::*f) const {
    return parse_number(text, spec, o.*f);
  }
};

// Gives the default that usage prints; an empty result means none, as for strings without a
// default, repeatable lists and unset optionals.
struct DefaultText {
  const ServerOptions& d;
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(std::string ServerOptions::*f) const { return d.*f; }
  std::string operator()(std::vector<std::string> ServerOptions::*) const { return {}; }
  template <typename T>
  std::string operator()(std::optional<T> ServerOptions::*f) const {
    return d.*f ? std::to_string(*(d.*f)) : std::string();
  }
  template <typename T>
  std::string operator()(T ServerOptions::*f) const {
    return std::to_string(d.*f);
  }
};

}  // namespace

// Exposes the same rows that parsing and usage walk, read-only.
std::span<const OptionSpec> option_table() {
  return kOptions;
}

// Defaults come from one ServerOptions built on first use, so they follow the member initializers:
// "5000" for `--port`, nothing for `--seed`.
std::string option_default(const OptionSpec& spec) {
  static const ServerOptions defaults;
  return std::visit(DefaultText{defaults}, spec.field);
}

std::string usage() {
  std::string out = "usage: taluvo-server [OPTION VALUE]...\n";
  for (const OptionSpec& spec : kOptions) {
    std::string left = "  " + std::string(spec.name) + " " + std::string(spec.value);
    // Pads option and value to 32 columns so the help texts line up; a longer left part still gets
    // one space. For example, "  --max-seats-per-address N" is 27 characters and is padded to 32.
    left.resize(std::max<std::size_t>(left.size() + 1, 32), ' ');
    out += left + std::string(spec.help);
    if (std::string d = option_default(spec); !d.empty()) out += " (default " + d + ")";
    out += "\n";
  }
  out += "  -h, --help                    this text\n";
  out += "Every option may also be written with its value after an equals sign: --port=5000.\n";
  return out;
}

// Reads arguments left to right; a later value replaces an earlier one for single-valued fields.
// The first help flag or error ends parsing at once, leaving `o` partly filled.
ParseResult parse_options(int argc, const char* const* argv, ServerOptions& o,
                          std::string& message) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return ParseResult::Help;
    std::string_view value;
    bool inline_value = false;
    // Only a "--" argument splits, at its first equals sign, so "--host=a=b" gives host "a=b".
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inline_value = true;
    }
    const OptionSpec* spec = nullptr;
    // The name must match exactly, so a prefix such as `--por` is unknown.
    for (const OptionSpec& s : kOptions) {
      if (s.name == arg) spec = &s;
    }
    if (!spec) {
      message = "unknown option " + std::string(arg);
      return ParseResult::Error;
    }
    if (!inline_value) {
      // An option given last with no "=" has no value to take.
      if (i + 1 >= argc) {
        message = std::string(arg) + " needs a value";
        return ParseResult::Error;
      }
      // The next argument is the value whatever it looks like, even if it begins with "--", and
      // the loop skips it.
      value = argv[++i];
    }
    if (!std::visit(SetValue{*spec, value, o}, spec->field)) {
      message = "bad value for " + std::string(arg) + ": " + std::string(value);
      return ParseResult::Error;
    }
  }
  return ParseResult::Run;
}

}  // namespace taluvo::server
