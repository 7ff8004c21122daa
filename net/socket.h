#pragma once
// Small socket helpers: every descriptor close-on-exec, every call retried on EINTR, no SIGPIPE.
// On Windows the int holds the SOCKET, which no child process inherits either.
#include <sys/types.h>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace taluvo {

// One address the resolver returned, copied out of the system's list: a socket address takes
// at most 128 bytes on every system we build for.
struct TcpAddress {
  static constexpr std::size_t kCapacity = 128;
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  std::size_t length = 0;
  alignas(std::max_align_t) unsigned char bytes[kCapacity] = {};
  const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(bytes); }
};

// What the addresses are for. Connect: every address of `host`, loopback included whatever
// else the machine has, IDN names in their IDNA form. Listen: addresses to bind, an empty host
// meaning every local one, the port taken as a number.
enum class AddressUse { Connect, Listen };

// The TCP addresses for host:port, in the resolver's order; empty with `error` set to the
// resolver's message when there are none.
std::vector<TcpAddress> resolve_tcp(const std::string& host, int port, AddressUse use,
                                    std::string& error);

// The address a connection to host:port really goes to, as a person would write it: "host:port",
// or in the page the host and port that served it.
std::string connect_address(const std::string& host, int port);

// A new TCP socket that no child process inherits; -1 on failure.
int open_stream_socket(int family, int type, int protocol);

// Connects to host:port, trying every address the resolver returns in turn (IDN names in
// their IDNA form). Returns the descriptor, or -1 with `error` set.
int connect_tcp(const std::string& host, int port, std::string* error = nullptr);

// Writes all of data; false when the peer is gone or the write fails.
bool send_all(int fd, std::string_view data);

// Writes as much of data as it can before `deadline` and never blocks past it. Returns the
// number of bytes written: all of them, or fewer when the deadline passed or the write failed.
std::size_t send_until(int fd, std::string_view data,
                       std::chrono::steady_clock::time_point deadline);

// Ends both directions of the connection, waking a reader blocked on it; the descriptor stays
// open.
void shutdown_socket(int fd);

// Closes the descriptor.
void close_socket(int fd);

// One read, retried on EINTR: > 0 bytes, 0 end of stream, < 0 failure.
ssize_t read_some(int fd, char* buf, std::size_t n);

}  // namespace taluvo
