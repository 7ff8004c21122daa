// Sockets on Windows: none is inherited by a child process, whichever way it was made.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include "net/socket.h"
#include "support/loopback_peer.h"

namespace taluvo {
namespace {

using testing::LoopbackPeer;

TEST(Sockets, NoneIsInheritable) {
  LoopbackPeer peer;
  std::string error;
  struct {
    const char* label;
    int fd;
  } cases[] = {
      {"IPv4", open_stream_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)},
      {"IPv6", open_stream_socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP)},
      {"connected", connect_tcp("127.0.0.1", peer.port(), &error)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_GE(c.fd, 0) << error;
    DWORD flags = 0;
    ASSERT_TRUE(
        GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(c.fd)), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    close_socket(c.fd);
  }
}

}  // namespace
}  // namespace taluvo
