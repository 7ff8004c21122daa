#pragma once
// The traffic log's file, one file per platform (line_log_posix.cpp, line_log_win.cpp): it holds
// every token, so it is opened only as it must be.
#include <string>

#include "common/fd.h"

namespace taluvo::server::sys {

// The log's file at `path`, open for appending: ours, owner-only, a regular file with one name,
// never through a link. A new run empties it (`empty`); a reopen keeps what it holds. Throws
// std::runtime_error ("PATH: why") when it cannot be made so.
Fd open_log(const std::string& path, bool empty);

}  // namespace taluvo::server::sys
