#pragma once
// A local game: the client is started for a game on this machine, and the server serves it only
// when no game server answers there already. What is on the game port is found out as the
// client would: every address of the host in the resolver's order, a hello, the first line.
#include <chrono>
#include <string>

namespace taluvo::server {

struct PortProbe {
  enum class Found {
    Nothing,     // no address accepted: the port is free to serve
    GameServer,  // a hello was answered with an ack carrying a token
    Other,       // something else accepts: `what` says what it did
  };
  Found found = Found::Nothing;
  std::string what;
};

// The first line a probe reads at most; an ack is far shorter.
inline constexpr std::size_t kProbeMaxBytes = 4096;
// What of an answer a probe reports, at most, escaped where not printable.
inline constexpr std::size_t kProbeShownBytes = 80;

// Connects to host:port, says hello without name or token and judges the first line the peer
// sends within `limit`.
PortProbe probe_game_port(const std::string& host, int port, std::chrono::milliseconds limit);

// What a peer's first bytes (`got`, before the stream `ended` or the limit passed) make it.
PortProbe judge_answer(const std::string& got, bool ended, std::chrono::milliseconds limit);

}  // namespace taluvo::server
