#pragma once
// The system's random source, one file per platform (random_posix.cpp, random_win.cpp).
#include <cstddef>

namespace taluvo::server::sys {

// Fills `buf` with `n` random bytes; throws std::runtime_error when the source fails, since no
// token would then be safe to hand out.
void fill_random(void* buf, std::size_t n);

}  // namespace taluvo::server::sys
