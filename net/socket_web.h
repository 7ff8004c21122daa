#pragma once
// What the page's receiver needs besides socket.h: the page has no threads, so instead of a
// blocking read it takes what arrived whenever its socket reports an event.
#include <cstddef>
#include <functional>

namespace taluvo {

// Calls `on_event` on every event of socket `fd` (bytes arrived, closed, failed), from the
// page's event loop between the program's own steps, until unwatched or closed.
void watch_socket(int fd, std::function<void()> on_event);
void unwatch_socket(int fd);

// What receive_now returns while the connection is open and nothing has arrived.
inline constexpr std::ptrdiff_t kNoBytesYet = -2;

// One read that never waits: > 0 bytes, 0 end of stream, kNoBytesYet, or < 0 failure.
std::ptrdiff_t receive_now(int fd, char* buf, std::size_t n);

}  // namespace taluvo
