#pragma once
// The raw process calls each platform gives process.cpp (one `process_<platform>.cpp` a
// platform): the waits and guards around them are written once there. Internal to common/.
#include <filesystem>

namespace taluvo::sys {

// Ends the process with `status` at once, running no other thread's clean-up.
[[noreturn]] void end_process(int status);

// Runs `exe` again with the remembered command line (see remember_command_line) in place of
// this run; returns only when it could not be started.
void run_again(const std::filesystem::path& exe);

// Starts `exe` without arguments as a process of its own, passing on no descriptor but the
// standard three; false when it could not be started.
bool spawn(const std::filesystem::path& exe);

}  // namespace taluvo::sys
