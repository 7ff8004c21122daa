// Hashes and base64 on Linux: OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <algorithm>

#include "server/digest_sys.h"

namespace taluvo::server::sys {

std::array<std::uint8_t, 20> sha1(std::string_view data) {
  std::array<std::uint8_t, 20> out{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha1(), nullptr);
  return out;
}

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  std::array<std::uint8_t, 32> out{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // Every 3 input bytes become 4 characters, a partial group counting as a whole one: 4 bytes give
  // (4 + 2) / 3 * 4 + 1 = 9 chars.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');  // EVP_EncodeBlock ends it in a NUL
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  // n counts the characters without the NUL, so the resize drops it; a negative n leaves an empty
  // string.
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, std::size_t size) {
  // EVP_DecodeBlock keeps the padding's zero bytes: they are taken off after.
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  // The decoded length must fill the whole buffer. A 4-character input padded for one byte yields
  // n = 3, the buffer size, so the check passes, and size 1 then keeps only the first byte.
  if (n < 0 || static_cast<std::size_t>(n) != out.size() || size > out.size()) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace taluvo::server::sys
