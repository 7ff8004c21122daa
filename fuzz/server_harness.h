#pragma once
// The server's transports driven by bytes alone, compared across the pieces they come in.
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/transport_driver.h"

namespace taluvo::fuzz {

// Pings come in bursts whose edges depend on the pieces, and each burst gets one answer: the
// story to compare counts them and keeps the newest answer, at the end.
inline std::vector<std::string> pongs_summed(std::vector<std::string> events) {
  std::size_t pings = 0;
  std::string newest;
  std::vector<std::string> out;
  for (std::string& e : events) {
    if (e.rfind("pong ", 0) != 0) {
      out.push_back(std::move(e));
      continue;
    }
    std::size_t space = e.find(' ', 5);
    pings += std::stoul(e.substr(5, space - 5));
    newest = e.substr(space + 1);
  }
  if (pings > 0) out.push_back("pings " + std::to_string(pings) + " answered " + newest);
  return out;
}

// The input whole, a byte at a time, and in pieces whose sizes come from the input itself: each
// must tell the same story.
template <typename Make>
std::vector<std::string> same_in_every_split(std::string_view input, Make make) {
  auto drive = [&](const std::vector<std::size_t>& pieces, std::size_t lines_per_turn) {
    return pongs_summed(testing::drive(make(), input, {pieces, lines_per_turn, true, true}));
  };
  std::vector<std::string> whole = drive({input.size() + 1}, 16);
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < input.size() && sizes.size() < 8; i += 7) {
    sizes.push_back(static_cast<unsigned char>(input[i]) % 13 + 1);
  }
  if (sizes.empty()) sizes.push_back(1);
  if (drive({1}, 1) != whole || drive(sizes, 3) != whole) {
    std::abort();
  }
  return whole;
}

}  // namespace taluvo::fuzz
