// The page's side of socket_sys.h: the connection is a WebSocket to the host that served the
// page, at /taluvo, wss:// when the page came over https. The server sends each line as one text
// frame and takes the bytes of our text frames as one stream, so the bytes above this file are
// those of a TCP connection.
//
// A WebSocket lives on the page's own thread and reports there. The program's threads reach it
// through synchronous calls to that thread; its events only wake them. What arrived stays in the
// page's memory until a read asks for it, a read's worth at a time.
#include <emscripten.h>
#include <emscripten/threading.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "net/socket_sys.h"

namespace taluvo {
namespace {

// Every state change of any connection bumps the generation and wakes every waiter; there is
// one connection in practice.
std::mutex g_mutex;
std::condition_variable g_changed;
std::uint64_t g_generation = 0;

thread_local int t_error = 0;

// The browser keeps what we send until it is on the wire; beyond this much we wait as a full
// socket buffer would make us wait.
constexpr int kMaxBuffered = 1 << 20;

// How long a WebSocket may take to open, as a TCP connect would give up.
constexpr auto kOpenLimit = std::chrono::seconds(20);

// What take() returns besides a count.
constexpr int kNothingYet = -2;
constexpr int kClosed = 0;
constexpr int kFailed = -1;

std::uint64_t generation() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_generation;
}

// Waits until an event came after `seen`, or until `deadline`.
void wait_for_event(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(g_mutex);
  g_changed.wait_until(lock, deadline, [&] { return g_generation != seen; });
}

// The states a channel reports: 0 connecting, 1 open, 2 closed by either side, 3 failed.
int channel_state(int fd) {
  return MAIN_THREAD_EM_ASM_INT(
      {
        const c = Module.taluvoChannels && Module.taluvoChannels.get($0);
        return c ? c.state : 3;
      },
      fd);
}

}  // namespace

int open_stream_socket(int, int, int) {
  return MAIN_THREAD_EM_ASM_INT({
    if (!Module.taluvoChannels) {
      Module.taluvoChannels = new Map();
      Module.taluvoNextChannel = 3;
    }
    const fd = Module.taluvoNextChannel++;
    Module.taluvoChannels.set(fd, {ws : null, state : 0, queue : [], offset : 0});
    return fd;
  });
}

void shutdown_socket(int fd) {
  MAIN_THREAD_EM_ASM(
      {
        const c = Module.taluvoChannels && Module.taluvoChannels.get($0);
        if (!c) return;
        if (c.ws) c.ws.close();
        if (c.state < 2) c.state = 2;
        Module._taluvo_socket_event();
      },
      fd);
}

void close_socket(int fd) {
  MAIN_THREAD_EM_ASM(
      {
        const c = Module.taluvoChannels && Module.taluvoChannels.get($0);
        if (!c) return;
        if (c.ws) c.ws.close();
        Module.taluvoChannels.delete($0);
        Module._taluvo_socket_event();
      },
      fd);
}

namespace sys {

// There is no name to look up: the page's own host is the one address.
std::vector<TcpAddress> resolve(const std::string*, const std::string&, AddressUse, std::string&) {
  std::vector<TcpAddress> out(1);
  out[0].socktype = 1;
  return out;
}

bool connect_socket(int fd, const TcpAddress&) {
  std::uint64_t seen = generation();
  int started = MAIN_THREAD_EM_ASM_INT(
      {
        const c = Module.taluvoChannels && Module.taluvoChannels.get($0);
        if (!c) return 0;
        const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/taluvo";
        let ws;
        try {
          ws = new WebSocket(url);
        } catch (e) {
          return 0;
        }
        ws.binaryType = "arraybuffer";
        const wake = () => Module._taluvo_socket_event();
        ws.onopen = () => {
          if (c.state === 0) c.state = 1;
          wake();
        };
        ws.onmessage = (e) => {
          if (c.state > 1) return;
          const bytes = typeof e.data === "string" ? new TextEncoder().encode(e.data)
                                                   : new Uint8Array(e.data);
          if (bytes.length) c.queue.push(bytes);
          wake();
        };
        ws.onerror = () => {
          if (c.state < 2) c.state = 3;
          wake();
        };
        ws.onclose = () => {
          if (c.state < 2) c.state = c.state === 0 ? 3 : 2;
          wake();
        };
        c.ws = ws;
        return 1;
      },
      fd);
  if (!started) {
    t_error = ECONNREFUSED;
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + kOpenLimit;
  for (;;) {
    int state = channel_state(fd);
    if (state == 1) return true;
    if (state != 0 || std::chrono::steady_clock::now() >= deadline) {
      t_error = state == 0 ? ETIMEDOUT : ECONNREFUSED;
      return false;
    }
    wait_for_event(seen, deadline);
    seen = generation();
  }
}

// One text frame with all of `data`: the browser queues what it cannot send yet.
std::ptrdiff_t send_some(int fd, std::string_view data) {
  int r = MAIN_THREAD_EM_ASM_INT(
      {
        const c = Module.taluvoChannels && Module.taluvoChannels.get($0);
        if (!c || c.state !== 1) return -1;
        if (c.ws.bufferedAmount > $3) return -2;
        c.ws.send(new TextDecoder().decode(HEAPU8.slice($1, $1 + $2)));
        return $2;
      },
      fd, data.data(), data.size(), kMaxBuffered);
  if (r == -2) {
    // Full: wait a little as a blocking send would, then report nothing sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
  }
  if (r < 0) t_error = EPIPE;
  return r;
}

SendStep send_before(int fd, std::string_view data,
                     std::chrono::steady_clock::time_point deadline) {
  std::ptrdiff_t n = send_some(fd, data);
  if (n > 0) return {static_cast<std::size_t>(n), true};
  if (n < 0) return {0, false};
  return {0, time_left(deadline).count() > 0};
}

std::ptrdiff_t receive_some(int fd, char* buf, std::size_t n) {
  for (;;) {
    std::uint64_t seen = generation();
    int r = MAIN_THREAD_EM_ASM_INT(
        {
          const c = Module.taluvoChannels && Module.taluvoChannels.get($0);
          if (!c) return -1;
          if (c.queue.length) {
            const head = c.queue[0];
            const count = Math.min($2, head.length - c.offset);
            HEAPU8.set(head.subarray(c.offset, c.offset + count), $1);
            c.offset += count;
            if (c.offset === head.length) {
              c.queue.shift();
              c.offset = 0;
            }
            return count;
          }
          if (c.state === 2) return 0;
          if (c.state === 3) return -1;
          return -2;
        },
        fd, buf, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
    if (r == kNothingYet) {
      // Woken by the next event; the limit only bounds a wake-up lost to a closed page.
      wait_for_event(seen, std::chrono::steady_clock::now() + std::chrono::seconds(1));
      continue;
    }
    if (r == kFailed) t_error = ECONNRESET;
    static_assert(kClosed == 0);
    return r;
  }
}

bool interrupted() {
  return false;
}

int last_error() {
  return t_error;
}

std::string error_text(int code) {
  return std::strerror(code);
}

}  // namespace sys
}  // namespace taluvo

// Called on the page's thread by every WebSocket event.
extern "C" EMSCRIPTEN_KEEPALIVE void taluvo_socket_event() {
  {
    std::lock_guard<std::mutex> lock(taluvo::g_mutex);
    ++taluvo::g_generation;
  }
  taluvo::g_changed.notify_all();
}
