#pragma once
// Behind a reverse proxy every browser arrives from the proxy's address. The proxies named here
// are believed when they say, in X-Forwarded-For, whom they forward; nobody else is.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace taluvo::server {

class TrustedProxies {
 public:
  // Each entry an IP address, or a network as ADDRESS/BITS; throws std::invalid_argument
  // naming the first entry that is neither.
  explicit TrustedProxies(const std::vector<std::string>& entries);

  bool empty() const { return nets_.empty(); }
  bool trusted(std::string_view ip) const;

  // The client's address for a connection from `peer_ip` that sent these X-Forwarded-For
  // values, in the order they came: from a trusted peer, the rightmost entry that is not itself
  // trusted (the leftmost when all are); from anyone else, or when that entry is no address,
  // the peer itself.
  std::string client(std::string_view peer_ip,
                     const std::vector<std::string_view>& forwarded) const;

 private:
  struct Net {
    std::vector<std::uint8_t> bytes;
    int bits = 0;
  };
  std::vector<Net> nets_;
};

}  // namespace taluvo::server
