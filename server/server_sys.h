#pragma once
// The server's raw system calls, one file per platform (server_posix.cpp: epoll and an
// eventfd; server_win.cpp: WSAPoll and a loopback datagram to itself): listening sockets,
// accepting, reading and writing without blocking, the poller the event loop waits on, and the
// machine's own addresses. Every loop and decision around them is in the shared files.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace taluvo::server::sys {

using Socket = std::intptr_t;  // a descriptor, or a SOCKET where sockets are no descriptors
inline constexpr Socket kNoSocket = -1;

// What a read or a write gives besides a count of bytes.
inline constexpr long kWouldBlock = -1;
inline constexpr long kFailed = -2;

// Binds and listens on host:port (port 0: any free one); throws std::runtime_error. `address`
// gets host:port as bound, e.g. 127.0.0.1:5000.
Socket listen_on(const std::string& host, int port, std::string& address);
int bound_port(Socket s);
// The bound address of `s` as an IP literal ("0.0.0.0" or "::" when bound to every address).
std::string bound_ip(Socket s);

struct Peer {
  std::string text;  // address:port, for the log
  std::string ip;    // the address alone, as canonical_ip() gives it
  std::string key;   // how the admission counts it (an IPv6 address by its /64)
};
enum class Accept { Accepted, Retry, Empty, OutOfDescriptors };
// Takes one waiting connection off the queue, never blocking.
Accept accept_one(Socket listener, Socket& out, Peer& peer);
// A descriptor held in reserve, to be given up when every other one is taken (on Windows a
// socket: there the accept fails when the system runs out of sockets or their buffers).
Socket reserve_descriptor();
// Out of descriptors: gives up the reserve, takes one waiting connection off the queue and
// closes it, so that it does not wake the loop for ever, and takes the reserve back.
void shed_one(Socket listener, Socket& reserve);
// A new connection: no delay for small lines, and a send buffer of `send_buffer` bytes.
void tune(Socket s, int send_buffer);

// One read: > 0 bytes, 0 end of stream, kWouldBlock, or kFailed.
long receive(Socket s, char* buf, std::size_t n);
// One gathering write of `count` pieces: bytes written, kWouldBlock, or kFailed.
long send_pieces(Socket s, const std::string_view* pieces, std::size_t count);
// Writes what the kernel takes at once and forgets the rest.
void send_now(Socket s, std::string_view bytes);
// Reads away up to `times` buffers of whatever the peer sent, so that closing does not reset
// the stream over unread bytes, which could cost the peer the last answer.
void read_away(Socket s, char* buf, std::size_t n, int times);
void close_socket(Socket s);

// Every address of the machine's interfaces, as canonical IP literals.
std::vector<std::string> interface_addresses();
// The canonical form of an IP literal (an IPv4 address mapped into IPv6 as IPv4), or none for
// anything else.
std::optional<std::string> canonical_ip(std::string_view text);
// An IP literal's bytes: 4 for IPv4 (also when mapped into IPv6), 16 for IPv6; none for
// anything else.
std::optional<std::vector<std::uint8_t>> ip_bytes(std::string_view text);
// The text of an address given as 4 or 16 bytes, as canonical_ip() gives it.
std::string ip_text(const std::vector<std::uint8_t>& bytes);

// Waits for sockets to be readable or writable, or for a wake-up from another thread.
class Poller {
 public:
  struct Event {
    std::uint64_t key;
    bool readable;  // also the end of the stream or an error: a read tells
    bool writable;
  };
  static constexpr std::uint64_t kWakeKey = UINT64_MAX;

  Poller();  // throws std::runtime_error
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  bool add(Socket s, std::uint64_t key, bool read, bool write);
  bool change(Socket s, std::uint64_t key, bool read, bool write);
  void remove(Socket s);
  // Waits up to `timeout_ms` (-1: without limit) and fills `events`; false when waiting failed
  // (the reason in `error`). A wake-up shows as an event with kWakeKey.
  bool wait(int timeout_ms, std::vector<Event>& events, std::string& error);
  // From any thread.
  void wake();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace taluvo::server::sys
