// The receiver of a system with threads: run() on a thread of its own, blocking on the socket.
#include "net/net_client.h"

namespace taluvo {

void NetClient::start() {
  receiver_ = std::thread([this] { run(); });
}

}  // namespace taluvo
