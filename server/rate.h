#pragma once
// How many lines one connection may send: a bucket of two seconds' worth, refilled at the rate,
// so a quick game against fast computer players fits and a flood does not.
#include <cstdint>

namespace taluvo::server {

class RateLimit {
 public:
  // Lines per second; 0: no limit.
  explicit RateLimit(int per_second) : per_second_(per_second) {}

  // Whether one more line may pass at `now_ms`; if so, it is counted.
  bool allow(std::int64_t now_ms) {
    refill(now_ms);
    if (per_second_ <= 0) return true;
    if (budget_us_ < cost_us()) return false;
    budget_us_ -= cost_us();
    return true;
  }
  // When the next line may pass: `now_ms`, or the time the bucket holds one again.
  std::int64_t ready_ms(std::int64_t now_ms) {
    refill(now_ms);
    if (per_second_ <= 0 || budget_us_ >= cost_us()) return now_ms;
    return now_ms + (cost_us() - budget_us_ + 999) / 1000;
  }

 private:
  static constexpr std::int64_t kCapacityUs = 2'000'000;  // the budget counts microseconds
  std::int64_t cost_us() const { return per_second_ >= 1'000'000 ? 1 : 1'000'000 / per_second_; }
  void refill(std::int64_t now_ms) {
    std::int64_t refill_us =
        started_ ? (now_ms > stamp_ms_ ? now_ms - stamp_ms_ : 0) * 1000 : kCapacityUs;
    started_ = true;
    budget_us_ = budget_us_ + refill_us < kCapacityUs ? budget_us_ + refill_us : kCapacityUs;
    stamp_ms_ = now_ms > stamp_ms_ ? now_ms : stamp_ms_;
  }

  int per_second_;
  bool started_ = false;
  std::int64_t budget_us_ = 0;
  std::int64_t stamp_ms_ = 0;  // when the budget was last brought up to date
};

}  // namespace taluvo::server
