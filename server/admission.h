#pragma once
// Who gets in when strangers may be many: each address's open connections and how many it
// opened lately, and which connection makes room for a newcomer when the server is full.
// Plain data and the time as a number: no sockets, no clock.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace taluvo::server {

// An IPv4 address as is (also when mapped into IPv6); an IPv6 address by its /64 network,
// which one host usually holds whole. `ip` is an IP literal; empty for anything else.
std::string address_key(std::string_view ip);

class AddressBook {
 public:
  // Counts of recent connections halve every `window_ms`: a burst is remembered for a while,
  // a single visit soon forgotten.
  explicit AddressBook(std::int64_t window_ms = 10'000) : window_ms_(window_ms) {}

  // Counts a new connection from `key` (refused or not) and returns the count it brings.
  std::uint32_t opened(const std::string& key, std::int64_t now_ms);
  // The number of connections `key` opened lately, as of `now_ms`.
  std::uint32_t recent(const std::string& key, std::int64_t now_ms) const;
  std::size_t open(const std::string& key) const;
  void add_open(const std::string& key);
  void remove_open(const std::string& key);
  std::size_t size() const { return peers_.size(); }
  // Forgets addresses with nothing open once there are more than `keep`, so strangers passing
  // by cost no memory.
  void forget_idle(std::size_t keep);

 private:
  struct Peer {
    std::size_t open = 0;
    std::uint32_t recent = 0;
    std::int64_t stamp_ms = 0;  // when `recent` was last brought up to date
  };
  std::uint32_t decayed(const Peer& p, std::int64_t now_ms) const;

  std::int64_t window_ms_;
  std::unordered_map<std::string, Peer> peers_;
};

// A connection that could make room: everyone open except seated players.
struct Candidate {
  std::uint64_t id = 0;
  std::uint32_t recent = 0;  // its address's count, as of now
  bool greeted = false;
  std::int64_t since_ms = 0;  // accepted
};

// The connection to close for a newcomer whose address counts `newcomer_recent`, or none: the
// newcomer is then refused. A connection silent past `hello_grace_ms` goes first, whoever
// comes, the busiest address's first; then the oldest one still within the grace, which an
// honest client never is for long; then a watcher, the busiest address's first, but only for a
// newcomer from an address less busy than the watcher's. Ties go to the oldest.
std::optional<std::uint64_t> choose_room(const std::vector<Candidate>& candidates,
                                         std::uint32_t newcomer_recent, std::int64_t now_ms,
                                         std::int64_t hello_grace_ms);

}  // namespace taluvo::server
