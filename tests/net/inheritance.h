#pragma once
// Whether a child process the test started now would get the socket: close-on-exec on POSIX
// (inheritance_posix.cpp), the handle's inherit flag on Windows (inheritance_win.cpp).

namespace taluvo::testing {

bool child_would_inherit(int fd);

}  // namespace taluvo::testing
