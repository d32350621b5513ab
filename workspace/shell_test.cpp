#include "workspace/shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/test_util.h"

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
    ASSERT_TRUE(executeCommand("printf '%s|%s' " + shell_quote(text) + " " + shell_quote("2nd") +
                               " > " + shell_quote(out_path)));
    EXPECT_EQ(text + "|2nd", read_file(out_path));
  }
}

namespace {

// True when process `pid` is gone or only a zombie waiting for its parent.
bool process_ended(const std::string& pid) {
  const std::string stat = read_file_quietly("/proc/" + pid + "/stat");
  const auto close_paren = stat.rfind(')');
  return stat.empty() || (close_paren != std::string::npos && stat.substr(close_paren + 2, 1) == "Z");
}

}  // namespace

TEST(RunWithTimeLimit, ReportsExitStatusAndDiscardsOutput) {
  const struct {
    std::string cmd;
    int status;
  } cases[] = {{"echo hidden", 0}, {"echo hidden >&2; exit 1", 1}, {"kill -TERM $$", -15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    const auto result = run_in_child([&] {
      const LimitedRun run = run_with_time_limit(c.cmd, 10);
      return run.outcome == LimitedRun::Outcome::Finished ? 100 + run.status : 99;
    });
    EXPECT_EQ(100 + c.status, result.exit_code);
    EXPECT_EQ("", result.output);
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
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = process_ended(pid);
    ::usleep(10000);
  }
  EXPECT_TRUE(ended) << "background child " << pid << " survived the time limit";
}
