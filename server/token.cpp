/*
 * Fills a 16-byte buffer and a 64-bit integer straight from sys::fill_random, then returns the
 * buffer as hex and the integer unchanged.
 */
#include "server/token.h"

#include "server/random_sys.h"

namespace taluvo::server {

std::string random_token() {
  unsigned char bytes[16];
  sys::fill_random(bytes, sizeof bytes);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    // High nibble first, so byte 0x3c becomes "3c".
    out += digits[b >> 4];
    out += digits[b & 0xf];
  }
  return out;
}

unsigned long long random_seed() {
  unsigned long long seed;
  sys::fill_random(&seed, sizeof seed);
  return seed;
}

}  // namespace taluvo::server
