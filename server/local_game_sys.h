#pragma once
// The client a local game runs for, one file per platform (local_game_posix.cpp: a child
// process and a subreaper; local_game_win.cpp: a job object): started, and waited for together
// with every process it starts (a restart in place, the hand-over to an update).
#include <string>

namespace taluvo::server::sys {

// Starts `client` without arguments in the current directory, with this process's standard
// input, output and error and nothing else passed on; false with the reason in `error`.
bool start_client(const std::string& client, std::string& error);
// Whether the client and everything it started have ended, never waiting: then `status` is
// the client's exit status.
bool client_ended(int& status);

}  // namespace taluvo::server::sys
