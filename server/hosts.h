#pragma once
// Which names the web port answers to. A browser sends the name it looked up in the Host header;
// a page elsewhere whose name an attacker points at this machine (DNS rebinding) sends its own,
// so only the names the host was given and IP literals of the server's own addresses pass.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace taluvo::server {

class HostCheck {
 public:
  using AddressSource = std::function<std::vector<std::string>()>;

  // `names`: the host names to answer (any case). `bound_ip`: the address the web port is bound
  // to, as an IP literal; "0.0.0.0" or "::" means every address of the machine, which
  // `interfaces` lists (asked again, at most once a second, for a literal it did not know).
  // Loopback names ("localhost", "*.localhost") pass when the port is reachable on loopback.
  HostCheck(std::vector<std::string> names, std::string bound_ip, AddressSource interfaces);

  // Whether a request whose Host header holds `host` (name or literal, with or without a port)
  // is answered.
  bool allows(std::string_view host) const;

 private:
  bool known_address(const std::string& ip) const;

  std::vector<std::string> names_;
  std::string bound_ip_;
  bool wildcard_;
  AddressSource interfaces_;
  mutable std::vector<std::string> addresses_;
  mutable std::chrono::steady_clock::time_point asked_{};
};

// The host part of a Host header value ("name", "name:port", "[v6]:port"), in lower case and
// without a final dot; empty when it is malformed.
std::string host_name_of(std::string_view host);

}  // namespace taluvo::server
