#include "workspace/shell.h"

#include <gtest/gtest.h>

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
