#pragma once
// Writing to a file descriptor without losing bytes to short writes or signals.
#include <cstddef>

namespace taluvo {

// Writes all n bytes, retrying on EINTR; false on any other failure.
bool write_all(int fd, const char* data, std::size_t n);

}  // namespace taluvo
