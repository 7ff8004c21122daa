// A send with a deadline: everything to a peer that reads, and back at the deadline from one
// that has stopped reading, however much is left.
#include "net/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "support/loopback_peer.h"

namespace taluvo {
namespace {

using namespace std::chrono_literals;

TEST(SendUntil, AllOfItOrBackAtTheDeadline) {
  struct {
    const char* label;
    std::size_t size;
    bool peer_reads;
  } cases[] = {
      {"a line to a reading peer", 100, true},
      {"more than any buffer holds to a peer that stopped reading", 64u << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    int port = 0;
    int listener = testing::listen_on_loopback(port);
    ASSERT_GE(listener, 0);
    std::string error;
    int fd = connect_tcp("127.0.0.1", port, &error);
    ASSERT_GE(fd, 0) << error;
    int conn = testing::accept_connection(listener);
    ASSERT_GE(conn, 0);
    std::string data(c.size, 'x');
    auto sending = std::async(std::launch::async, [&] {
      return send_until(fd, data, std::chrono::steady_clock::now() + 300ms);
    });
    std::string got;
    if (c.peer_reads) {
      char buf[4096];
      while (got.size() < c.size) {
        ssize_t n = read_some(conn, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
    }
    bool back = sending.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(back) << "the send outlived its deadline";
    // Unread data makes the close a reset, which also frees a send that never returned.
    close_socket(conn);
    std::size_t sent = sending.get();
    if (c.peer_reads) {
      EXPECT_EQ(sent, c.size);
      EXPECT_EQ(got, data);
    } else {
      EXPECT_LT(sent, c.size);
    }
    close_socket(fd);
    close_socket(listener);
  }
}

}  // namespace
}  // namespace taluvo
