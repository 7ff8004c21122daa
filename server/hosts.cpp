/*
 * Decides whether a Host header value names this server. host_name_of reduces the value to a
 * lower-case name without its port or final dot. HostCheck::allows then takes an IP literal only
 * if it is one of the server's addresses, a configured name as it is, and a localhost name only
 * when the port listens on loopback or on every address. On a wildcard bind the address list comes
 * from the interfaces source and is kept in mutable members, so the const allows still refreshes
 * that cache.
 */
#include "server/hosts.h"

#include <algorithm>
#include <optional>

#include "server/server_sys.h"

namespace taluvo::server {
namespace {

bool is_loopback(const std::string& ip) {
  // rfind at position 0 tests for a prefix, so any 127.x.y.z address counts as loopback.
  return ip == "::1" || ip.rfind("127.", 0) == 0;
}

bool all_digits(std::string_view s) {
  // An empty port is rejected, so "host:" is malformed.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Examples: " [::1]:8080 " gives "::1", and "Example.COM.:80" gives "example.com". An unbracketed
// "::1" splits at its first colon into an empty name and the port ":1", which is not all digits,
// so it gives empty.
std::string host_name_of(std::string_view host) {
  while (!host.empty() && (host.front() == ' ' || host.front() == '\t')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == ' ' || host.back() == '\t')) host.remove_suffix(1);
  std::string_view name;
  std::string_view port;
  bool has_port = false;
  if (!host.empty() && host.front() == '[') {
    std::size_t end = host.find(']');
    if (end == std::string_view::npos) return {};
    name = host.substr(1, end - 1);
    std::string_view after = host.substr(end + 1);
    if (!after.empty()) {
      // Only a colon and a port may follow the closing bracket.
      if (after.front() != ':') return {};
      has_port = true;
      port = after.substr(1);
    }
  } else {
    std::size_t colon = host.find(':');
    name = host.substr(0, colon);
    if (colon != std::string_view::npos) {
      has_port = true;
      port = host.substr(colon + 1);
    }
  }
  if (has_port && !all_digits(port)) return {};
  std::string out = lower(name);
  // Only one final dot is dropped.
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

HostCheck::HostCheck(std::vector<std::string> names, std::string bound_ip, AddressSource interfaces)
    : bound_ip_(std::move(bound_ip)),
      wildcard_(bound_ip_ == "0.0.0.0" || bound_ip_ == "::"),
      interfaces_(std::move(interfaces)) {
  for (const std::string& n : names) {
    std::string h = host_name_of(n);
    // Names that parse to empty are skipped without error.
    if (!h.empty()) names_.push_back(h);
  }
}

bool HostCheck::known_address(const std::string& ip) const {
  // Without a wildcard bind, the literal must equal the bound address string exactly.
  if (!wildcard_) return ip == bound_ip_;
  auto known = [&] {
    return std::find(addresses_.begin(), addresses_.end(), ip) != addresses_.end();
  };
  if (known()) return true;
  // An address the machine gained since: asked again, but not for every stranger's guess.
  auto now = std::chrono::steady_clock::now();
  // The first lookup always asks, because addresses_ starts empty. After that, an unknown literal
  // triggers at most one query per second. With no source, unknown literals simply fail.
  if (interfaces_ && (addresses_.empty() || now - asked_ >= std::chrono::seconds(1))) {
    addresses_ = interfaces_();
    asked_ = now;
  }
  return known();
}

bool HostCheck::allows(std::string_view host) const {
  std::string name = host_name_of(host);
  if (name.empty()) return false;
  // A literal is judged only by address, never against the configured names.
  if (std::optional<std::string> ip = sys::canonical_ip(name)) return known_address(*ip);
  if (std::find(names_.begin(), names_.end(), name) != names_.end()) return true;
  // No one else can point these names at us: the browser keeps them on the machine itself.
  bool loopback_name = name == "localhost" || name.ends_with(".localhost");
  return loopback_name && (wildcard_ || is_loopback(bound_ip_));
}

}  // namespace taluvo::server
