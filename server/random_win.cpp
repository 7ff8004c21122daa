// The random source on Windows: the system's preferred generator of CNG.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "server/random_sys.h"

namespace taluvo::server::sys {

void fill_random(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ULONG piece = static_cast<ULONG>(std::min<std::size_t>(n, 1u << 20));
    NTSTATUS status = BCryptGenRandom(nullptr, p, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      throw std::runtime_error("BCryptGenRandom: status " + std::to_string(status));
    }
    p += piece;
    n -= piece;
  }
}

}  // namespace taluvo::server::sys
