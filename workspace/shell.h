// Running command lines through the system's POSIX shell.
#pragma once

#include <string>
#include <string_view>

// Time limit of the re-import command, in seconds; a build setting (120 in the shipped tool).
extern const int PACK_TIMEOUT_SECONDS;

// Quotes `text` for the POSIX shell so that it arrives as one argument, byte for byte.
std::string shell_quote(std::string_view text);

// Every command runs in a process group of its own, which holds the terminal while it
// runs (when standard input is the terminal and the tool holds it). The group dies with
// the tool, even when the tool is killed outright. Ctrl-Z stops the command and the tool
// together, and `fg` continues both. Ctrl-C (to the group, or to the tool) and SIGTERM
// or SIGHUP to the tool end the group and throw KeyboardInterrupt.

// Runs `cmd` through the shell with the tool's standard streams and waits for it.
// True on exit status 0; otherwise prints "错误码 {status}: {cmd}" (status -N after
// signal N) or the reason it could not run, and returns false.
bool executeCommand(const std::string& cmd);

// How a command run with a time limit ended.
struct LimitedRun {
  enum class Outcome { Finished, TimedOut, Failed };
  Outcome outcome = Outcome::Failed;
  int status = 0;      // Finished: exit status, or minus the signal number
  std::string error;   // Failed: why it could not be run
};

// Runs `cmd` through the shell with its output discarded and standard input kept. After
// `limit_seconds` (not counting the time it was stopped) the whole group is killed and
// waited for.
LimitedRun run_with_time_limit(const std::string& cmd, int limit_seconds);
