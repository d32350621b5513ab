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
