/*
 * Turns each trusted-proxy entry into an address's bytes plus a prefix length in bits, matches
 * addresses against those prefixes, and picks a connection's client address out of
 * X-Forwarded-For. The constructor does all parsing up front, so trusted() and client() only
 * compare bytes. client() believes the forwarded entries only while the peer and each entry walked
 * from the right stay trusted.
 */
#include "server/proxies.h"

#include <charconv>
#include <stdexcept>

#include "server/server_sys.h"

namespace taluvo::server {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

TrustedProxies::TrustedProxies(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    std::string_view text = entry;
    // With no '/', find gives npos and the whole entry is the address.
    std::string_view address = text.substr(0, text.find('/'));
    Net net;
    bool ok = false;
    if (std::optional<std::vector<std::uint8_t>> bytes = sys::ip_bytes(address)) {
      net.bytes = std::move(*bytes);
      // A bare address is a network of its full length, e.g. 4 bytes give 32 bits.
      int max_bits = static_cast<int>(net.bytes.size()) * 8;
      net.bits = max_bits;
      ok = true;
      if (address.size() < text.size()) {
        std::string_view b = text.substr(address.size() + 1);
        auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), net.bits);
        ok = ec == std::errc() && end == b.data() + b.size() && net.bits >= 0 &&
             net.bits <= max_bits;
      }
    }
    if (!ok) throw std::invalid_argument(entry + ": not an address or ADDRESS/BITS");
    nets_.push_back(std::move(net));
  }
}

bool TrustedProxies::trusted(std::string_view ip) const {
  std::optional<std::vector<std::uint8_t>> bytes = sys::ip_bytes(trim(ip));
  if (!bytes) return false;
  for (const Net& n : nets_) {
    // Addresses of different byte lengths never match.
    if (n.bytes.size() != bytes->size()) continue;
    // Whole bytes compare directly, the leftover bits through a mask: 20 bits give whole 2, rest
    // 4, mask 0xF0; 0 bits match every address of that length.
    int whole = n.bits / 8, rest = n.bits % 8;
    bool same = std::equal(n.bytes.begin(), n.bytes.begin() + whole, bytes->begin());
    if (same && rest > 0) {
      // The shift is done in int; the cast keeps its low byte, so rest 4 gives 0xFF0 cut to 0xF0.
      auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
      same = (n.bytes[static_cast<std::size_t>(whole)] & mask) ==
             ((*bytes)[static_cast<std::size_t>(whole)] & mask);
    }
    if (same) return true;
  }
  return false;
}

std::string TrustedProxies::client(std::string_view peer_ip,
                                   const std::vector<std::string_view>& forwarded) const {
  std::string peer(peer_ip);
  // An untrusted peer's headers are ignored and its address is returned as given.
  if (!trusted(peer_ip)) return peer;
  // Every header and every comma-separated entry in turn, the last first.
  std::vector<std::string_view> entries;
  for (std::string_view value : forwarded) {
    while (!value.empty()) {
      std::size_t comma = value.find(',');
      entries.push_back(trim(value.substr(0, comma)));
      // A trailing comma ends the loop without adding an empty entry.
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
  }
  std::string_view chosen;
  // The first untrusted entry from the right stops the walk; when every entry is trusted, chosen
  // ends on the leftmost.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    chosen = *it;
    if (!trusted(*it)) break;
  }
  std::optional<std::string> ip = sys::canonical_ip(chosen);
  return ip ? *ip : peer;
}

}  // namespace taluvo::server
