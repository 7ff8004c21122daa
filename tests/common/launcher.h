#pragma once
// Runs of this test program started as children that play a part before any test runs: how one
// is started, how a command line reads, and what a started run could be handed by mistake (a
// descriptor on POSIX, a handle on Windows). The process tests check one contract through these.
#include <filesystem>
#include <string>
#include <vector>

namespace taluvo::testing {

// A variable of the environment, UTF-8; empty when not set. Children started from here on see
// what set_variable sets (an empty value removes it).
std::string variable(const char* name);
void set_variable(const char* name, const std::string& value);

// A command line in the platform's own form, UTF-8: on POSIX each argument followed by a NUL
// (as /proc/self/cmdline shows it), on Windows the raw line.
std::string own_command_line();

// Remembers this run's command line as main() does (remember_command_line).
void remember_own_command_line();

// The command line a run of `exe` is given when its arguments after the first are `rest`.
std::string command_line_of(const std::filesystem::path& exe, const std::string& rest);

// Command lines a restart must pass on unchanged after the first argument: `rest` is what
// follows it in `line`.
struct CommandLineCase {
  const char* label;
  std::string line;
  std::string rest;
};
std::vector<CommandLineCase> command_line_cases();

// Starts `exe` with `command_line` in `directory`, waits for it to end and gives its exit
// status; -1 when it could not be started or did not end within a minute.
int run_child(const std::filesystem::path& exe, const std::string& command_line,
              const std::filesystem::path& directory);

// Runs `exe` as run_child does, playing `role` (one of the parts process_test.cpp gives) with
// `file` and, for a part that starts a new build, `start_exe`.
int run_as(const char* role, const std::filesystem::path& file, const std::filesystem::path& exe,
           const std::string& command_line, const std::filesystem::path& directory,
           const std::filesystem::path& start_exe = {});

// Opens something in this run that a run it starts would get too if anything were passed on,
// and tells, in that run, whether it did. `file` names what the two share.
void open_inheritable(const std::filesystem::path& file);
bool inherited(const std::filesystem::path& file);

// Notes this process as the starter of the runs it starts; in such a run, waits until that
// starter has ended (on Windows its handles close only then; a POSIX restart keeps the process).
void note_starter();
void wait_for_starter();

}  // namespace taluvo::testing
