/*
 * Exercises the shell helpers, mostly with real commands, judging them by exit status, captured
 * output, written files and process state. Quoting is checked through executeCommand, so what
 * counts is what a shell receives, not how the quoted text looks. The time limit is checked from a
 * child process for output, and by following a background process for the kill. Several cases sit
 * on boundaries: a tail of exactly the kept size, output longer than that, and a last line without
 * an end.
 */
#include "workspace/shell.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/test_util.h"

// In the last case the shell replaces $$ with its own process number and so kills itself, which
// gives -9; the message still shows $$ because it prints the command as passed in.
TEST(ExecuteCommand, ReportsStatusOrSignal) {
  const struct {
    std::string cmd;
    bool ok;
    std::string printed;
  } cases[] = {
      {"true", true, ""},
      {"exit 3", false, error_line("错误码 3: exit 3")},
      {"kill -9 $$", false, error_line("错误码 -9: kill -9 $$")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    CoutCapture out;
    EXPECT_EQ(c.ok, executeCommand(c.cmd));
    EXPECT_EQ(c.printed, out.text());
  }
}

TEST(ExecuteCommand, MissingCommandGivesTheShellsNotFoundStatus) {
  CoutCapture out;
  EXPECT_FALSE(executeCommand("./no-such-command-here 2>/dev/null"));
  EXPECT_EQ(error_line("错误码 127: ./no-such-command-here 2>/dev/null"), out.text());
}

TEST(ShellQuote, EveryTextArrivesAsOneUnchangedArgument) {
  ScopedTempDir dir;
  const std::string texts[] = {"plain", "with space", "dollar $HOME `x`", "it's \"quoted\"",
                               "line\nbreak", "dat解包/ 配置", "", "back\\slash*?"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const std::string out_path = dir / "out";
    CoutCapture out;
    // The text is an argument of printf, not its format, so backslashes stay as they are. The
    // second argument exposes an empty text that vanished: the file would then hold "2nd|" instead
    // of "|2nd".
    ASSERT_TRUE(executeCommand("printf '%s|%s' " + shell_quote(text) + " " + shell_quote("2nd") +
                               " > " + shell_quote(out_path)));
    EXPECT_EQ(text + "|2nd", read_file(out_path));
  }
}

namespace {

// True when process `pid` is gone or only a zombie waiting for its parent.
bool process_ended(const std::string& pid) {
  const std::string stat = read_file_quietly("/proc/" + pid + "/stat");
  // The process name stands in parentheses and may itself hold spaces or parentheses, so the last
  // ")" is the one to find; the state letter comes two characters after it.
  const auto close_paren = stat.rfind(')');
  return stat.empty() || (close_paren != std::string::npos && stat.substr(close_paren + 2, 1) == "Z");
}

}  // namespace

// The command's output and errors reach the kept tail, never the tool's own output, and
// a question on standard input meets the end of input at once.
TEST(RunWithTimeLimit, ReportsExitStatusAndKeepsTheOutputsEnd) {
  // The 300000 bytes of the last case are more than a Linux pipe holds by default, so the command
  // finishes only if its output is read while it runs.
  const struct {
    std::string cmd;
    int status;
    std::string tail;
  } cases[] = {
      {"echo out; echo err >&2", 0, "out\nerr\n"},
      {"echo asked; read answer; echo \"read $?:$answer\"; exit 1", 1, "asked\nread 1:\n"},
      {"echo before; kill -TERM $$", -15, "before\n"},
      {"head -c 300000 /dev/zero | tr '\\0' x; echo; echo last", 0, "x\nlast\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    const auto result = run_in_child([&] {
      const LimitedRun run = run_with_time_limit(c.cmd, 30);
      if (run.outcome != LimitedRun::Outcome::Finished || run.output_tail.size() > OUTPUT_TAIL_BYTES ||
          !run.output_tail.ends_with(c.tail)) {
        return 99;
      }
      // An exit code cannot be negative, so the status is moved up by 100: -15 comes back as 85.
      // The 99 above stands for a wrong outcome or tail, and no case expects it.
      return 100 + run.status;
    });
    EXPECT_EQ(100 + c.status, result.exit_code);
    EXPECT_EQ("", result.output);
  }
}

TEST(LastOutputLines, LastNonBlankLinesEscapedWithoutACutFirstLine) {
  // With "cut" (3 bytes) and "\nwhole\n" (7 bytes) this makes exactly OUTPUT_TAIL_BYTES, so the
  // tail counts as cut and its first line is dropped.
  const std::string full(OUTPUT_TAIL_BYTES - 10, 'a');
  const struct {
    std::string tail;
    std::size_t count;
    std::vector<std::string> lines;
  } cases[] = {
      {"", 3, {}},
      {"one\ntwo\nthree\n", 2, {"two", "three"}},
      {"no line end", 3, {"no line end"}},
      {"a\r\n\n  \nb\r  50%\r 100%\n", 5, {"a", "b", "  50%", " 100%"}},
      {"evil \x1b[2J\xff\n", 1, {"evil \\x1b[2J\\xff"}},
      {"cut" + full + "\nwhole\n", 3, {"whole"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail.substr(0, 40));
    EXPECT_EQ(c.lines, last_output_lines(c.tail, c.count));
  }
}

TEST(RunWithTimeLimit, TimeLimitEndsTheWholeProcessGroup) {
  ScopedTempDir dir;
  const std::string pid_file = dir / "pid";
  const LimitedRun run =
      run_with_time_limit("sleep 30 & echo $! > " + shell_quote(pid_file) + "; sleep 30", 1);
  EXPECT_EQ(LimitedRun::Outcome::TimedOut, run.outcome);
  const std::string pid = read_file(pid_file).substr(0, read_file(pid_file).find('\n'));
  ASSERT_FALSE(pid.empty());
  bool ended = false;
  // Looks for up to about two seconds, because the background sleep is the shell's child and its
  // end may show a little after the call returns.
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = process_ended(pid);
    ::usleep(10000);
  }
  EXPECT_TRUE(ended) << "background child " << pid << " survived the time limit";
}

// Each line reaches the live output as it comes, a carriage return ending one as a line
// feed does, also beyond the kept end (a long listing); the ticks come while it runs.
TEST(RunWithLiveOutput, PassesEachLineOnAndTicks) {
  std::vector<std::string> lines;
  std::size_t ticks = 0;
  const LiveOutput live = {.line = [&](std::string_view line) { lines.emplace_back(line); },
                           .tick = [&] { ++ticks; }};
  const LimitedRun run =
      run_with_live_output("printf 'a\\nb\\rc\\n'; sleep 0.3; seq 1 2000; printf 'no end'", live);
  EXPECT_EQ(LimitedRun::Outcome::Finished, run.outcome);
  EXPECT_EQ(0, run.status);
  // Three lines from the first printf and 2000 from seq; "no end" has no line end, so it is
  // expected in the kept tail only.
  ASSERT_EQ(2003u, lines.size());
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "1"}), std::vector<std::string>(lines.begin(), lines.begin() + 4));
  EXPECT_EQ("2000", lines.back());
  // A pause of 0.3 seconds at about ten ticks a second gives some three; asking for two leaves
  // room for a slow machine.
  EXPECT_GE(ticks, 2u);
  EXPECT_TRUE(run.output_tail.ends_with("2000\nno end")) << run.output_tail;
}
