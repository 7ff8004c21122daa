#pragma once
// Process control: the own executable's path, quitting, running the own executable again and
// handing over to a new build. Nothing here knows the window system; a caller closes its window
// first or passes what closes it.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace taluvo {

// Held while an update replaces the executable, so a restart never starts a half-written one
// and a quit never cuts the swap short.
std::mutex& executable_guard();

// Remembers the command line so a restart can pass it on unchanged (on Windows the raw line the
// process was started with; argc and argv are not used there).
void remember_command_line(int argc, char** argv);

// What the system gives as the running program's executable path, made usable: once that
// file has been replaced, the system names the old one "<path> (deleted)"; when a regular file
// is at <path> again, that is the program's executable now. On Windows the UTF-8 path as given.
std::filesystem::path executable_from_link(const std::string& link);

// The running program's own executable (see executable_from_link); none when it cannot be
// named.
std::optional<std::filesystem::path> running_executable();

// Ends the process with status 0 once any executable swap in progress has finished;
// `before_exit`, when given, runs after that wait.
[[noreturn]] void quit_process(void (*before_exit)());

// Replaces this process by a new run of its own executable with the remembered arguments, once
// any executable swap in progress has finished, passing on no descriptor but the standard three.
// Never returns: when the new run cannot be started the process ends with status 1.
// Windows cannot replace a running process: there the new run is started with the original
// command line, working directory and environment, no handle inherited, and this one ends with
// status 0.
[[noreturn]] void run_own_executable_again();

// Starts `exe` as a new process without arguments, passing on no descriptor but the standard
// three, and ends this one with status 0, whether the start worked or not.
[[noreturn]] void start_and_exit(const std::filesystem::path& exe);

}  // namespace taluvo
