#pragma once
// The raw socket calls of one platform (socket_posix.cpp, socket_win.cpp). The loops and orders
// built on them (the address loop, whole sends, retries after a signal) are in socket.cpp, once.
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/socket.h"

namespace taluvo::sys {

// The resolver's answer for `host` (null: every local address, for listening) and the numeric
// `service`; empty with `error` set to its message when there is none.
std::vector<TcpAddress> resolve(const std::string* host, const std::string& service, AddressUse use,
                                std::string& error);

// The one address every connection goes to whatever it asks for, where the platform fixes it
// (the page's own host and port); none where connections go where they are told.
std::optional<std::string> fixed_peer();

// Connects fd to address and waits for the outcome; false with the reason in last_error().
bool connect_socket(int fd, const TcpAddress& address);

// One send of a prefix of data, waiting as long as it takes: the bytes sent, < 0 on failure.
std::ptrdiff_t send_some(int fd, std::string_view data);

// A step towards sending a prefix of data before `deadline`, never waiting past it: the bytes
// sent (maybe none), and whether another step may send more.
struct SendStep {
  std::size_t sent = 0;
  bool more = false;
};
SendStep send_before(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline);

// One receive: > 0 bytes, 0 end of stream, < 0 failure.
std::ptrdiff_t receive_some(int fd, char* buf, std::size_t n);

// True when the last failed call was cut short by a signal and is to be made again.
bool interrupted();

// The last socket call's error code (0: none), and the text for a code.
int last_error();
std::string error_text(int code);

// Whole milliseconds until `deadline`, rounded up; 0 or less once it has passed.
std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline);

// The resolver's list copied into TcpAddress records; addrinfo and its wide-character twin
// share the member names. An address too long for a record is left out.
template <class Info>
std::vector<TcpAddress> copy_addresses(const Info* list) {
  std::vector<TcpAddress> out;
  for (const Info* ai = list; ai; ai = ai->ai_next) {
    if (!ai->ai_addr || ai->ai_addrlen > TcpAddress::kCapacity) continue;
    TcpAddress& a = out.emplace_back();
    a.family = ai->ai_family;
    a.socktype = ai->ai_socktype;
    a.protocol = ai->ai_protocol;
    a.length = ai->ai_addrlen;
    std::memcpy(a.bytes, ai->ai_addr, ai->ai_addrlen);
  }
  return out;
}

}  // namespace taluvo::sys
