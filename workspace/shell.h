// Running command lines through the system's POSIX shell.
#pragma once

#include <string>
#include <string_view>

// Time limit of the re-import command, in seconds; a build setting (120 in the shipped tool).
extern const int PACK_TIMEOUT_SECONDS;

// Quotes `text` for the POSIX shell so that it arrives as one argument, byte for byte.
std::string shell_quote(std::string_view text);

// Runs `cmd` through the shell with the tool's standard streams and waits for it.
// True on exit status 0; otherwise prints "错误码 {status}: {cmd}" (status -N after
// signal N) or the reason it could not run, and returns false. Throws KeyboardInterrupt
// after the command ends when Ctrl-C was pressed while it ran.
bool executeCommand(const std::string& cmd);

// How a command run with a time limit ended.
struct LimitedRun {
  enum class Outcome { Finished, TimedOut, Failed };
  Outcome outcome = Outcome::Failed;
  int status = 0;      // Finished: exit status, or minus the signal number
  std::string error;   // Failed: why it could not be run
};

// Runs `cmd` through the shell in a process group of its own with its output discarded
// and standard input kept. When standard input is the terminal, the group is made the
// terminal's foreground group while it runs, and taken back after. After `limit_seconds`
// the whole group is killed and waited for. Ctrl-C (to the group, or to the tool) ends
// the group too and then throws KeyboardInterrupt.
LimitedRun run_with_time_limit(const std::string& cmd, int limit_seconds);
