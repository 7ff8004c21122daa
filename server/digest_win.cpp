// Hashes and base64 on Windows: CNG (bcrypt) for the hashes, CryptoAPI (crypt32) for base64.
#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include "server/digest_sys.h"

namespace taluvo::server::sys {
namespace {

// One hash of `data` with the algorithm `id`; zeros when the system gives none.
template <std::size_t N>
std::array<std::uint8_t, N> hash(const wchar_t* id, std::string_view data) {
  std::array<std::uint8_t, N> out{};
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, id, nullptr, 0))) return out;
  BCRYPT_HASH_HANDLE h = nullptr;
  if (BCRYPT_SUCCESS(BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0))) {
    // Requests and page files are far below 4 GiB, the most one call takes.
    BCryptHashData(h, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                   static_cast<ULONG>(data.size()), 0);
    BCryptFinishHash(h, out.data(), static_cast<ULONG>(out.size()), 0);
    BCryptDestroyHash(h);
  }
  BCryptCloseAlgorithmProvider(alg, 0);
  return out;
}

}  // namespace

std::array<std::uint8_t, 20> sha1(std::string_view data) {
  return hash<20>(BCRYPT_SHA1_ALGORITHM, data);
}

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  return hash<32>(BCRYPT_SHA256_ALGORITHM, data);
}

std::string base64_encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  auto* in = reinterpret_cast<const BYTE*>(bytes.data());
  DWORD size = 0;
  if (!CryptBinaryToStringA(in, static_cast<DWORD>(bytes.size()), kFlags, nullptr, &size)) {
    return {};
  }
  std::string out(size, '\0');
  if (!CryptBinaryToStringA(in, static_cast<DWORD>(bytes.size()), kFlags, out.data(), &size)) {
    return {};
  }
  out.resize(size);  // the count written leaves out the ending NUL
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, std::size_t size) {
  if (text.empty()) return size == 0 ? std::optional<std::string>("") : std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  DWORD n = static_cast<DWORD>(out.size());
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            reinterpret_cast<BYTE*>(out.data()), &n, nullptr, nullptr) ||
      n != size) {
    return std::nullopt;
  }
  out.resize(n);
  return out;
}

}  // namespace taluvo::server::sys
