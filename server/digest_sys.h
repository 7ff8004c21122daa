#pragma once
// Hashes and base64 from a kept library, one file per platform: OpenSSL's libcrypto on Linux
// (digest_posix.cpp), the system's CNG and CryptoAPI on Windows (digest_win.cpp), so the
// Windows program needs no library beyond the system's own.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace taluvo::server::sys {

std::array<std::uint8_t, 20> sha1(std::string_view data);
std::array<std::uint8_t, 32> sha256(std::string_view data);
// Padded standard base64.
std::string base64_encode(std::string_view bytes);
// The bytes of `text`, which the caller has checked to be padded standard base64 of `size`
// bytes; none when the library disagrees.
std::optional<std::string> base64_decode(std::string_view text, std::size_t size);

}  // namespace taluvo::server::sys
