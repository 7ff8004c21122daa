// Sockets on POSIX: none survives into a new program, and the resolver reaches an IPv4 server
// from a host that has only IPv6 besides loopback.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "net/net_client.h"
#include "net/socket.h"
#include "support/loopback_peer.h"

namespace taluvo {
namespace {

using testing::LoopbackPeer;

// Every socket of the process is close-on-exec, so a restart in place never passes one on.
TEST(NetClient, SocketsAreCloseOnExec) {
  LoopbackPeer peer;
  NetClient client("127.0.0.1", peer.port(), "A", std::nullopt, nullptr, nullptr, nullptr, nullptr);
  int sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec || target.string().rfind("socket:", 0) != 0) continue;
    int fd = std::stoi(entry.path().filename().string());
    ++sockets;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  }
  EXPECT_GE(sockets, 2);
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
