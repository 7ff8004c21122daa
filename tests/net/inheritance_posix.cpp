#include <fcntl.h>

#include "tests/net/inheritance.h"

namespace taluvo::testing {

bool child_would_inherit(int fd) {
  return !(fcntl(fd, F_GETFD) & FD_CLOEXEC);
}

}  // namespace taluvo::testing
