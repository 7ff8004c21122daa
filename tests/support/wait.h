#pragma once
// Waiting on a condition another thread or process brings about: polled with a short pause until
// it holds or a deadline passes. The limits are generous on purpose (a loaded 2-core machine, a
// wine prefix starting up); a test that passes waits only as long as the condition takes.
#include <chrono>
#include <thread>

namespace taluvo::testing {

inline constexpr std::chrono::milliseconds kWaitLimit{std::chrono::seconds(20)};

// Checks `condition` until it holds (true) or `limit` has passed (false). The condition is
// checked once more after the deadline, so a slow last step still counts.
template <class Condition>
bool wait_until(Condition&& condition, std::chrono::milliseconds limit = kWaitLimit,
                std::chrono::milliseconds pause = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(pause);
  }
  return static_cast<bool>(condition());
}

}  // namespace taluvo::testing
