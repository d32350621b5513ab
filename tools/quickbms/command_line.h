// The archive tool's command line: options, then the script, the archive and the folder.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

// Exit statuses of the archive tool.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;     // the archive, the folder or a write failed
inline constexpr int EXIT_BAD_USAGE = 2;  // bad options or arguments, a missing or unknown script
inline constexpr int EXIT_REFUSED = 5;    // a re-import was answered "quit" (QuickBMS's status)

// Runs the archive tool with `args` (the arguments after the program name): progress to `out`,
// errors to `err`, one line each, questions to `err` with their answers read from `in`;
// returns the exit status.
//   quickbms [-w] <script> <archive> <folder>   extract (script "mode extract")
//   quickbms -w -r <script> <archive> <folder>  re-import the folder's files (script "mode pack")
//   quickbms [-w] -c <script> <archive> <folder>  create the archive from the folder ("mode pack")
//   quickbms -l <script> <archive>              list the entries (any script)
// Each takes "-f <wildcards>" (repeatable) to choose entries by their paths.
int run_archive_tool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                     std::ostream& err);
