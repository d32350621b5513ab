#include "console/progress_bar.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "console/messages.h"
#include "tests/test_util.h"

namespace {

std::string repeat(std::string_view text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += text;
  }
  return out;
}

std::string bar_line(std::string_view prefix, int fills, int empties, std::string_view percent,
                     std::string_view suffix, std::string_view fill = "♥") {
  return "\r\x1b[1;95m" + std::string(prefix) + " |" + repeat(fill, fills) + repeat("○", empties) +
         "| " + std::string(percent) + "% " + std::string(suffix) + "\x1b[0m";
}

}  // namespace

TEST(RomanticProgressBar, FormatsFillPercentAndSymbols) {
  const struct {
    long long total;
    long long progress;
    int fills;
    int empties;
    std::string_view percent;
  } cases[] = {
      {100, 0, 0, 30, "0.0"},    {100, 100, 30, 0, "100.0"}, {3, 1, 10, 20, "33.3"},
      {3, 2, 20, 10, "66.7"},    {7, 1, 4, 26, "14.3"},      {10, 15, 45, 0, "150.0"},
      {100, -1, 0, 31, "-1.0"},  {8, 1, 3, 27, "12.5"},      {1000, 5, 0, 30, "0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.progress));
    RomanticProgressBar bar({.total = c.total, .prefix = "P", .suffix = "S"});
    end_open_line();  // the last case's bar stands on the line: this one starts fresh
    CoutCapture out;
    bar.update(c.progress);
    EXPECT_EQ(bar_line("P", c.fills, c.empties, c.percent, "S"), out.text());
  }
}

TEST(RomanticProgressBar, StartAndFinishDrawTheEndsAndFinishEndsTheLine) {
  RomanticProgressBar bar({.prefix = "解析进度", .suffix = "完成", .fill = "✨"});
  CoutCapture out;
  bar.start();
  bar.update(50);
  bar.finish();
  EXPECT_EQ(bar_line("解析进度", 0, 30, "0.0", "完成", "✨") +
                bar_line("解析进度", 15, 15, "50.0", "完成", "✨") +
                bar_line("解析进度", 30, 0, "100.0", "完成", "✨") + "\n",
            out.text());
}

TEST(RomanticProgressBar, ZeroTotalStoresProgressThenThrowsWithoutDrawing) {
  RomanticProgressBar bar({.total = 0});
  CoutCapture out;
  EXPECT_THROW(bar.update(5), std::domain_error);
  EXPECT_EQ(5, bar.current());
  EXPECT_EQ("", out.text());
}

// A line of 30 double-width symbols and its texts is 83 columns wide: on a narrower
// terminal the bar gets as many symbols as fit, so that every redraw stays on its row.
TEST(RomanticProgressBar, NarrowTerminalGetsAsManySymbolsAsFit) {
  const struct {
    std::string prefix;
    std::string fill;
    long long columns;
    int symbols;
  } cases[] = {
      {"打包进度", "🎁", 0, 30},  {"打包进度", "🎁", 200, 30}, {"打包进度", "🎁", 83, 30},
      {"打包进度", "🎁", 82, 29}, {"打包进度", "🎁", 80, 28},  {"打包进度", "🎁", 48, 12},
      {"打包进度", "🎁", 25, 1},  {"打包进度", "🎁", 24, 0},   {"打包进度", "🎁", 1, 0},
      {"记录进度", "❤", 53, 30},  {"记录进度", "❤", 52, 29},   {"记录进度", "❤", 48, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix + " " + std::to_string(c.columns));
    RomanticProgressBar bar({.prefix = c.prefix, .suffix = "完成", .fill = c.fill});
    bar.fit_to_columns(c.columns);
    CoutCapture out;
    bar.update(50);
    bar.finish();
    EXPECT_EQ(bar_line(c.prefix, c.symbols / 2, c.symbols - c.symbols / 2, "50.0", "完成", c.fill) +
                  bar_line(c.prefix, c.symbols, 0, "100.0", "完成", c.fill) + "\n",
              out.text());
  }
}

// A line printed while a bar stands ends the bar's line first, and the next update draws
// a fresh bar on the line below it.
TEST(RomanticProgressBar, ALinePrintedBehindTheBarStartsALineOfItsOwn) {
  RomanticProgressBar bar({.total = 2, .prefix = "记录进度", .suffix = "完成", .fill = "❤"});
  end_open_line();
  CoutCapture out;
  bar.start();
  print_pink("    处理配置对: 1 <-> 2");
  bar.update(1);
  print_error("坏");
  bar.finish();
  print_pink("后");
  EXPECT_EQ(bar_line("记录进度", 0, 30, "0.0", "完成", "❤") + "\n" + pink_line("    处理配置对: 1 <-> 2") +
                bar_line("记录进度", 15, 15, "50.0", "完成", "❤") + "\n" + error_line("坏") +
                bar_line("记录进度", 30, 0, "100.0", "完成", "❤") + "\n" + pink_line("后"),
            out.text());
}

// Fitted to a narrower terminal while it runs, the bar draws fewer symbols, and spaces
// wipe what the wider line left, up to the new width; a wider bar needs none.
TEST(RomanticProgressBar, RefittedNarrowerWipesTheRestOfTheWiderLine) {
  RomanticProgressBar bar({.prefix = "打包进度", .suffix = "完成", .fill = "🎁"});
  end_open_line();
  CoutCapture out;
  bar.fit_to_columns(200);
  bar.update(50);  // 68 columns
  bar.fit_to_columns(48);
  bar.update(50);  // 12 symbols: 40 columns, and 8 spaces
  bar.fit_to_columns(80);
  bar.update(50);  // 28 symbols: 64 columns
  bar.finish();
  EXPECT_EQ(bar_line("打包进度", 15, 15, "50.0", "完成", "🎁") + bar_line("打包进度", 6, 6, "50.0", "完成", "🎁") +
                std::string(8, ' ') + bar_line("打包进度", 14, 14, "50.0", "完成", "🎁") +
                bar_line("打包进度", 28, 0, "100.0", "完成", "🎁") + "\n",
            out.text());
}
