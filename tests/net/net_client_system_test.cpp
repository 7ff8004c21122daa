// What every system must give the sockets: none survives into a child process (a restart in
// place or a new build), and the resolver reaches an IPv4 server from a host that has only IPv6
// besides loopback.
#include <gtest/gtest.h>

#include <cstdlib>

#include "net/socket.h"
#include "support/loopback_peer.h"
#include "tests/net/inheritance.h"

namespace taluvo {
namespace {

using testing::LoopbackPeer;

// Both ways a socket is made: opened for either family, and connected as NetClient does.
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
    EXPECT_FALSE(testing::child_would_inherit(c.fd));
    close_socket(c.fd);
  }
}

// A name with both an IPv4 and an IPv6 address, on a host whose only non-loopback address is
// IPv6 (tests/net/dual_stack_netns.sh sets that up): a server on 127.0.0.1 is still reached.
TEST(NetClient, DualStackNameReachesAnIPv4Server) {
  const char* host = std::getenv("TALUVO_DUAL_STACK_HOST");
  if (!host) GTEST_SKIP() << "runs inside tests/net/dual_stack_netns.sh";
  LoopbackPeer peer;
  std::string error;
  int fd = connect_tcp(host, peer.port(), &error);
  EXPECT_GE(fd, 0) << error;
  if (fd >= 0) close_socket(fd);
}

}  // namespace
}  // namespace taluvo
