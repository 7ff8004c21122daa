#pragma once
// The event loop's one list of timers: each key has at most one due time, and the loop asks
// for the earliest and for those that have come due.
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace taluvo::server {

class Timers {
 public:
  // Sets (or moves) the due time of `key`; none cancels it.
  void set(std::uint64_t key, std::optional<std::int64_t> due_ms) {
    auto it = due_.find(key);
    if (it != due_.end()) {
      if (due_ms && it->second == *due_ms) return;
      order_.erase({it->second, key});
      due_.erase(it);
    }
    if (!due_ms) return;
    due_.emplace(key, *due_ms);
    order_.emplace(*due_ms, key);
  }
  void cancel(std::uint64_t key) { set(key, std::nullopt); }

  std::optional<std::int64_t> next() const {
    if (order_.empty()) return std::nullopt;
    return order_.begin()->first;
  }

  // The keys due by `now_ms`, earliest first; each is taken off the list.
  std::vector<std::uint64_t> take_due(std::int64_t now_ms) {
    std::vector<std::uint64_t> out;
    while (!order_.empty() && order_.begin()->first <= now_ms) {
      out.push_back(order_.begin()->second);
      due_.erase(order_.begin()->second);
      order_.erase(order_.begin());
    }
    return out;
  }

  std::size_t size() const { return due_.size(); }

 private:
  std::set<std::pair<std::int64_t, std::uint64_t>> order_;
  std::unordered_map<std::uint64_t, std::int64_t> due_;
};

}  // namespace taluvo::server
