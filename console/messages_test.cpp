/*
 * Checks the exact bytes of message lines, prompts and error reports, and which warnings a log
 * keeps. The block buffering tests run in a child process, because buffer_output_in_blocks changes
 * stdout and the terminate handler for the whole process, and because one test has to end the
 * process to see what still gets out.
 */
#include "console/messages.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/test_util.h"

// An empty message still gets its colour, reset and line end, and a line feed inside a message
// passes through, with one reset at the end.
TEST(MessageFunctions, WriteExactBytes) {
  const struct {
    void (*print)(std::string_view);
    std::string_view msg;
    std::string expected;
  } cases[] = {
      {print_pink, "粉色", "\x1b[1;95m粉色\x1b[0m\n"},
      {print_light_pink, "浅粉", "\x1b[1;91m浅粉\x1b[0m\n"},
      {print_love, "爱", "\x1b[1;91m♥ 爱\x1b[0m\n"},
      {print_error, "请输入数字", "\x1b[1;91m✗ 请输入数字\x1b[0m\n"},
      {print_success, "好", "\x1b[1;92m✓ 好\x1b[0m\n"},
      {print_pink, "", "\x1b[1;95m\x1b[0m\n"},
      {print_pink, "a\nb", "\x1b[1;95ma\nb\x1b[0m\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    CoutCapture out;
    c.print(c.msg);
    EXPECT_EQ(c.expected, out.text());
  }
}

// A log keeps the warnings shown while it lives, the innermost one only, and none of
// those shown while notes of an earlier run are told; all are shown alike.
TEST(WarningLog, KeepsTheRunsWarningsAndNotTheNotesOfAnEarlierRun) {
  CoutCapture out;
  WarningLog run;
  print_warning("  ⚠ 一");
  {
    // Sets the current log aside, so the next warning is shown but kept by none; `inner` then
    // becomes the current log and keeps its own. Leaving the block destroys `inner` first and
    // `notes` second, which puts `run` back in place for the later warnings.
    const NotesOfEarlierRuns notes;
    print_warning("⚠ 上次运行");
    WarningLog inner;
    print_warning("⚠ 内");
    EXPECT_EQ(std::vector<std::string>{"⚠ 内"}, inner.lines());
  }
  print_warning("⚠ 二");
  print_warning_again("⚠ 一");
  // The first entry has lost the two leading spaces that the output still shows, and the repeated
  // warning is not added.
  EXPECT_EQ((std::vector<std::string>{"⚠ 一", "⚠ 二"}), run.lines());
  const std::string yellow(YELLOW);
  const std::string reset(RESET);
  EXPECT_EQ(yellow + "  ⚠ 一" + reset + "\n" + yellow + "⚠ 上次运行" + reset + "\n" + yellow + "⚠ 内" + reset +
                "\n" + yellow + "⚠ 二" + reset + "\n" + yellow + "⚠ 一" + reset + "\n",
            out.text());
}

TEST(PinkInput, ReturnsLineWithoutItsEndAndUntrimmed) {
  CinFeed in(" 2 \n\nlast");
  CoutCapture out;
  EXPECT_EQ(" 2 ", pink_input("请选择: "));
  EXPECT_EQ("", pink_input("请选择: "));
  // This line has no line feed, yet getline succeeds because it read characters before the end, so
  // no EndOfInput is thrown.
  EXPECT_EQ("last", pink_input("请选择: "));
  EXPECT_EQ("\x1b[1;95m请选择: \x1b[0m\x1b[1;95m请选择: \x1b[0m\x1b[1;95m请选择: \x1b[0m", out.text());
}

TEST(PinkInput, EndOfInputNamesItsCaller) {
  CinFeed in("");
  CoutCapture out;
  try {
    pink_input("? ");
    FAIL() << "no EndOfInput";
  } catch (const EndOfInput& error) {
    // Place 0 is where pink_input made the error; place 1 is its defaulted `caller` argument,
    // evaluated in this test.
    ASSERT_EQ(2u, error.chain().size());
    EXPECT_EQ("pink_input", error.chain()[0].function);
    EXPECT_NE(std::string::npos, error.chain()[1].function.find("TestBody"));
  }
}

TEST(BufferOutputInBlocks, AReportOnStandardErrorComesAfterTheLinesPrintedBeforeIt) {
  const auto child = run_in_child([] {
    ::dup2(STDOUT_FILENO, STDERR_FILENO);  // one pipe, in the order of the writes
    buffer_output_in_blocks();
    print_pink("前");
    // std::cerr is tied to std::cout, so this write first flushes the buffered line.
    report_failure(std::cerr, "OSError", "坏", CallSite{"f", "engine/f.cpp", 3});
    print_pink("后");
    return 0;
  });
  EXPECT_EQ(pink_line("前") + "ROSEKIT 诊断报告\n错误类型: OSError\n错误信息: 坏\n发生位置: f (engine/f.cpp:3)\n" +
                pink_line("后"),
            child.output);
}

TEST(BufferOutputInBlocks, WhatWasPrintedIsOutWhenTheProcessEnds) {
  const struct {
    const char* name;
    int (*end)();
    // Negative for a child that dies of a signal: on std::terminate the installed handler flushes,
    // then calls the previous one, which aborts.
    int exit_code;
  } cases[] = {
      {"std::exit", []() -> int { std::exit(3); }, 3},
      {"std::terminate", []() -> int { std::terminate(); }, -SIGABRT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto child = run_in_child([&] {
      buffer_output_in_blocks();
      print_pink("还在缓冲里");
      return c.end();
    });
    EXPECT_EQ(c.exit_code, child.exit_code);
    EXPECT_EQ(pink_line("还在缓冲里"), child.output);
  }
}

TEST(ReportUnhandledError, AnInterruptSaysWhatHappenedAndWhatBecameOfThePak) {
  const struct {
    int signal;  // 0: end of input
    std::string aftermath;
    std::string first_lines;
  } cases[] = {
      {SIGINT, "PAK 文件未被改动", "已按 Ctrl+C 中止运行，PAK 文件未被改动\n错误类型: KeyboardInterrupt\n错误信息: 键盘中断 (Ctrl+C)\n"},
      {SIGINT, "", "已按 Ctrl+C 中止运行\n错误类型: KeyboardInterrupt\n"},
      {SIGTERM, "PAK 已从打包前备份恢复",
       "收到终止信号，运行已中止，PAK 已从打包前备份恢复\n错误类型: Interrupted\n错误信息: 收到终止信号 (SIGTERM)\n"},
      {0, "PAK 文件未被改动", "输入已结束 (Ctrl+D)，运行已中止，PAK 文件未被改动\n错误类型: EOFError\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_lines);
    const CallSite site{"f", "app/f.cpp", 3};
    std::ostringstream out;
    if (c.signal != 0) {
      KeyboardInterrupt error(site, c.signal);
      error.set_aftermath(c.aftermath);
      report_unhandled_error(out, error);
    } else {
      EndOfInput error(site);
      error.set_aftermath(c.aftermath);
      report_unhandled_error(out, error);
    }
    // Only the start is compared, since some cases leave out the message line; the next check
    // covers the end of the report.
    EXPECT_EQ(0u, out.str().find(c.first_lines)) << out.str();
    EXPECT_TRUE(out.str().ends_with("调用链 (最外层在前):\n  f (app/f.cpp:3)\n")) << out.str();
  }
}
