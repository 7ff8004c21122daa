#include <windows.h>

#include "tests/net/inheritance.h"

namespace taluvo::testing {

bool child_would_inherit(int fd) {
  DWORD flags = 0;
  // A handle the system cannot tell about counts as passed on.
  if (!GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(fd)), &flags))
    return true;
  return (flags & HANDLE_FLAG_INHERIT) != 0;
}

}  // namespace taluvo::testing
