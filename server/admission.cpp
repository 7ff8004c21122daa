#include "server/admission.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "server/server_sys.h"

namespace taluvo::server {

std::string address_key(std::string_view ip) {
  std::optional<std::vector<std::uint8_t>> bytes = sys::ip_bytes(ip);
  if (!bytes) return {};
  if (bytes->size() == 4) return sys::ip_text(*bytes);
  std::fill(bytes->begin() + 8, bytes->end(), 0);
  return sys::ip_text(*bytes) + "/64";
}

std::uint32_t AddressBook::decayed(const Peer& p, std::int64_t now_ms) const {
  std::int64_t windows = window_ms_ > 0 ? (now_ms - p.stamp_ms) / window_ms_ : 0;
  if (windows <= 0) return p.recent;
  return windows >= 32 ? 0 : p.recent >> windows;
}

std::uint32_t AddressBook::opened(const std::string& key, std::int64_t now_ms) {
  Peer& p = peers_[key];
  std::uint32_t count = decayed(p, now_ms);
  // The stamp moves by whole windows, so the part of a window already passed still counts.
  if (window_ms_ > 0 && now_ms > p.stamp_ms) {
    p.stamp_ms += (now_ms - p.stamp_ms) / window_ms_ * window_ms_;
  }
  if (count == 0) p.stamp_ms = now_ms;  // a fresh count starts its window now
  p.recent = count < std::numeric_limits<std::uint32_t>::max() ? count + 1 : count;
  return p.recent;
}

std::uint32_t AddressBook::recent(const std::string& key, std::int64_t now_ms) const {
  auto it = peers_.find(key);
  return it == peers_.end() ? 0 : decayed(it->second, now_ms);
}

std::size_t AddressBook::open(const std::string& key) const {
  auto it = peers_.find(key);
  return it == peers_.end() ? 0 : it->second.open;
}

void AddressBook::add_open(const std::string& key) {
  ++peers_[key].open;
}

void AddressBook::remove_open(const std::string& key) {
  auto it = peers_.find(key);
  if (it != peers_.end() && it->second.open > 0) --it->second.open;
}

void AddressBook::forget_idle(std::size_t keep) {
  if (peers_.size() <= keep) return;
  std::erase_if(peers_, [](const auto& p) { return p.second.open == 0; });
}

std::optional<std::uint64_t> choose_room(const std::vector<Candidate>& candidates,
                                         std::uint32_t newcomer_recent, std::int64_t now_ms,
                                         std::int64_t hello_grace_ms) {
  // Larger goes first: past the grace, then within it, then watchers; busier addresses first,
  // except within the grace, where the oldest goes first whatever its address, so that every
  // newcomer (a returning honest one too) has as long as can be to say hello.
  auto rank = [&](const Candidate& c) {
    int group = c.greeted ? 0 : (now_ms - c.since_ms >= hello_grace_ms ? 2 : 1);
    std::uint32_t busy = group == 1 ? 0 : c.recent;
    return std::make_tuple(group, busy, std::numeric_limits<std::uint64_t>::max() - c.id);
  };
  const Candidate* victim = nullptr;
  for (const Candidate& c : candidates) {
    if (!victim || rank(c) > rank(*victim)) victim = &c;
  }
  if (!victim) return std::nullopt;
  if (victim->greeted && victim->recent <= newcomer_recent) return std::nullopt;
  return victim->id;
}

}  // namespace taluvo::server
