#pragma once
// How many lines one connection may send: a bucket of two seconds' worth, refilled at the rate,
// so a quick game against fast computer players fits and a flood does not.
#include <cstdint>

namespace taluvo::server {

class RateLimit {
 public:
  // Lines per second; 0: no limit.
  explicit RateLimit(int per_second) : per_second_(per_second) {}

  // Whether one more line may pass at `now_ms`; one that may not is counted.
  bool allow(std::int64_t now_ms);
  // Lines refused since the last call, and when the first of them came.
  std::uint64_t take_refused() {
    std::uint64_t n = refused_;
    refused_ = 0;
    return n;
  }
  std::uint64_t refused() const { return refused_; }
  std::int64_t first_refused_ms() const { return first_refused_ms_; }

 private:
  int per_second_;
  bool started_ = false;
  std::int64_t budget_us_ = 0;  // lines it may still send, in microseconds of refill
  std::int64_t stamp_ms_ = 0;   // when the budget was last brought up to date
  std::uint64_t refused_ = 0;
  std::int64_t first_refused_ms_ = 0;
};

inline bool RateLimit::allow(std::int64_t now_ms) {
  if (per_second_ <= 0) return true;
  constexpr std::int64_t kCapacityUs = 2'000'000;
  const std::int64_t cost_us = per_second_ >= 1'000'000 ? 1 : 1'000'000 / per_second_;
  std::int64_t refill_us =
      started_ ? (now_ms > stamp_ms_ ? now_ms - stamp_ms_ : 0) * 1000 : kCapacityUs;
  started_ = true;
  budget_us_ = budget_us_ + refill_us < kCapacityUs ? budget_us_ + refill_us : kCapacityUs;
  stamp_ms_ = now_ms;
  if (budget_us_ >= cost_us) {
    budget_us_ -= cost_us;
    return true;
  }
  if (refused_++ == 0) first_refused_ms_ = now_ms;
  return false;
}

}  // namespace taluvo::server
