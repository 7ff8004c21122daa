#pragma once
// What the server's tests do with sockets beyond net/socket.h, one file per platform
// (test_socket_posix.cpp, test_socket_win.cpp): connections from other loopback addresses, time
// limits, half and hard closes, and writes that never block.
#include <cstddef>
#include <string>

namespace taluvo::testing {

// A connection to the loopback server from the loopback address `from` (all of 127/8 is
// loopback), so that per-address limits see it as another machine. With `wait` it is
// established within 10 s and blocking, else -1 (a server that stopped accepting); without,
// it is returned non-blocking with the handshake under way. `rcvbuf` > 0 shrinks the window
// offered to the server from the start.
int connect_from(const std::string& from, int port, int rcvbuf = 0, bool wait = true);

// Reads (and writes) on `fd` fail after `seconds` without progress.
void set_receive_timeout(int fd, int seconds);
void set_send_timeout(int fd, int seconds);
// Ends our direction only: the peer sees the end of the stream and may still send.
void shut_write(int fd);
// Closes at once so that the peer sees a connection reset instead of an orderly end.
void close_reset(int fd);
void set_nonblocking(int fd);
// One write that never blocks: the bytes written, or -1 when none could be (or it failed).
long send_nonblocking(int fd, const char* data, std::size_t n);
// Waits up to `ms` for `fd` to be writable (`write`) or readable; false when the time passed.
bool wait_ready(int fd, bool write, int ms);

}  // namespace taluvo::testing
