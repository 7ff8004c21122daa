#include "server/token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace taluvo::server {
namespace {

void fill_random(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without a random source no token would be safe to hand out.
      throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

}  // namespace

std::string random_token() {
  unsigned char bytes[16];
  fill_random(bytes, sizeof bytes);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xf];
  }
  return out;
}

unsigned long long random_seed() {
  unsigned long long seed;
  fill_random(&seed, sizeof seed);
  return seed;
}

}  // namespace taluvo::server
