// Running command lines through the system's POSIX shell.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// How much of the end of a command's output run_with_time_limit keeps.
inline constexpr std::size_t OUTPUT_TAIL_BYTES = 4096;

// How a command run with a time limit ended.
struct LimitedRun {
  enum class Outcome { Finished, TimedOut, Failed };
  Outcome outcome = Outcome::Failed;
  int status = 0;           // Finished: exit status, or minus the signal number
  std::string error;        // Failed: why it could not be run
  std::string output_tail;  // the last OUTPUT_TAIL_BYTES of its output and errors, as written
};

// Runs `cmd` through the shell with standard input from /dev/null (a question gets the
// end of input at once) and its output and errors into a pipe that is read while it
// runs, of which the end is kept. After `limit_seconds` (not counting the time it was
// stopped) the whole group is killed and waited for. A CommandClock that lives meanwhile
// shows the time going.
LimitedRun run_with_time_limit(const std::string& cmd, int limit_seconds);

// What shows a command's output while it runs: `line` gets each line as it comes (a
// carriage return ends a line as a line feed does), and `tick` is called about ten times
// a second.
struct LiveOutput {
  std::function<void(std::string_view line)> line;
  std::function<void()> tick;
};

// Runs `cmd` as run_with_time_limit does, without a time limit, and hands its output to
// `live` as it comes; the end of it is kept as well.
LimitedRun run_with_live_output(const std::string& cmd, const LiveOutput& live);

// The last `count` lines of a command's kept output that hold more than blanks, each
// passed through visible_text. A carriage return ends a line as a line feed does; a line
// whose start was cut off when the output was kept is left out.
std::vector<std::string> last_output_lines(std::string_view tail, std::size_t count);

// The pink line of a command run with a time limit, with a clock while it runs. At a
// terminal the line stays open, and run_with_time_limit redraws it once a second as
// "{line} 已用 {n} 秒 / 限时 {limit} 秒" (on a terminal too narrow for that, the count
// goes on the line below); the last drawing stays, and the next message line starts a
// new line. Elsewhere the line is printed once, as print_pink prints it.
class CommandClock {
 public:
  explicit CommandClock(std::string line);
  ~CommandClock();
  CommandClock(const CommandClock&) = delete;
  CommandClock& operator=(const CommandClock&) = delete;

  // Draws the clock at `seconds` of `limit_seconds`.
  void show(long long seconds, int limit_seconds);

 private:
  const std::string line_;
  bool count_below_ = false;  // the count has a line of its own, under `line`
};
