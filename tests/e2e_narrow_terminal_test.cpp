// A whole run on a terminal as narrow as a phone held upright: every progress bar is
// redrawn in place instead of wrapping and leaving a row behind at each redraw.
#include <algorithm>
#include <clocale>
#include <cwchar>
#include <vector>

#include <gtest/gtest.h>

#include "tests/phone_dir.h"

namespace {

// The rows a terminal `columns` wide shows after `output`, drawn as xterm, tmux and
// Termux draw them: a character takes the columns the C library's wcwidth gives it, and
// one that no longer fits on its row starts the next; "\r" returns to the start of the
// row, "\n" goes down a row, escape sequences draw nothing.
std::vector<std::string> screen_rows(const std::string& output, int columns) {
  const std::string old_locale = std::setlocale(LC_CTYPE, nullptr);
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
    ADD_FAILURE() << "no C.UTF-8 locale";
    return {};
  }
  std::vector<std::vector<std::string>> cells;
  std::size_t row = 0;
  int column = 0;
  std::mbstate_t state{};
  for (std::size_t i = 0; i < output.size();) {
    if (output[i] == '\x1b') {  // ESC [ parameters final byte
      for (i += 2; i < output.size() && (output[i] < 0x40 || output[i] > 0x7E); ++i) {
      }
      ++i;
      continue;
    }
    if (output[i] == '\r' || output[i] == '\n') {
      column = output[i] == '\r' ? 0 : column;
      row += output[i] == '\n' ? 1 : 0;
      ++i;
      continue;
    }
    wchar_t c = 0;
    const std::size_t length = std::mbrtowc(&c, output.data() + i, output.size() - i, &state);
    if (length == 0 || length > output.size() - i) {
      ADD_FAILURE() << "not UTF-8 at byte " << i;
      break;
    }
    const int width = ::wcwidth(c);
    const std::string character = output.substr(i, length);
    i += length;
    if (width <= 0) {
      continue;
    }
    if (column + width > columns) {
      ++row;
      column = 0;
    }
    if (cells.size() <= row) {
      cells.resize(row + 1, std::vector<std::string>(static_cast<std::size_t>(columns)));
    }
    auto& line = cells[row];
    line[static_cast<std::size_t>(column)] = character;
    for (int covered = 1; covered < width; ++covered) {
      line[static_cast<std::size_t>(column + covered)].clear();
    }
    column += width;
  }
  std::setlocale(LC_CTYPE, old_locale.c_str());
  std::vector<std::string> rows;
  for (const auto& line : cells) {
    std::string text;
    for (const auto& character : line) {
      text += character;
    }
    rows.push_back(text);
  }
  return rows;
}

}  // namespace

TEST(NarrowTerminal, EveryBarKeepsToOneRowAt48Columns) {
  PhoneDir t;
  t.make_pak("g.pak", {{"Game/CSV/Item/ItemTable.uasset",
                        item_table({entry("101", 0x61616161), entry("202", 0x62626262),
                                    entry("3030", 0x63636363), entry("40", 0x64646464)})}});
  t.write_rules("r.txt", "101 202\n3030 40\n");
  PtySession tty(t.dir_, fast_tool(), 48);
  for (const auto& [prompt, answer] : std::vector<std::pair<std::string, std::string>>{
           {"按 Enter 键开始...", "\n"}, {"请选择: ", "1\n"}, {"请输入序号: ", "1\n"}}) {
    ASSERT_TRUE(tty.wait_for(prompt)) << tty.screen();
    tty.send(answer);
  }
  const RunResult result = tty.finish();
  ASSERT_EQ(0, result.exit_code) << result.err;
  const std::vector<std::string> rows = screen_rows(result.out, 48);
  std::string screen;
  for (const auto& row : rows) {
    screen += row + "\n";
  }

  // The record bar starts a row of its own for each rule, as the rule's lines follow it.
  const struct {
    std::string bar;
    std::size_t rows;
  } bars[] = {{"解析进度 |", 1}, {"解包进度 |", 1}, {"记录进度 |", 3}, {"替换进度 |", 1}, {"打包进度 |", 1}};
  for (const auto& bar : bars) {
    SCOPED_TRACE(bar.bar);
    std::vector<std::string> drawn;
    for (const auto& row : rows) {
      if (row.find(bar.bar) != std::string::npos) {
        drawn.push_back(row);
      }
    }
    ASSERT_EQ(bar.rows, drawn.size()) << screen;
    EXPECT_NE(std::string::npos, drawn.back().find("| 100.0% 完成")) << drawn.back();
  }
}

// A rule file saved with a byte-order mark and typed with a full-width comma: each error
// line is followed by its hint, which keeps to one row at phone width.
TEST(NarrowTerminal, RuleTyposGetHintsThatFit) {
  PhoneDir t;
  t.make_pak("g.pak", {{"Game/CSV/Item/ItemTable.uasset",
                        item_table({entry("101", 0x61616161), entry("202", 0x62626262)})}});
  t.write_rules("r.txt", "\xEF\xBB\xBF# swaps\n[101，202]\n101 202\n");
  PtySession tty(t.dir_, fast_tool(), 48);
  for (const auto& [prompt, answer] : std::vector<std::pair<std::string, std::string>>{
           {"按 Enter 键开始...", "\n"}, {"请选择: ", "1\n"}, {"请输入序号: ", "1\n"}}) {
    ASSERT_TRUE(tty.wait_for(prompt)) << tty.screen();
    tty.send(answer);
  }
  const RunResult result = tty.finish();
  ASSERT_EQ(0, result.exit_code) << result.err;
  const std::string bom_hint = "  提示: 文件以 BOM 开头，请存为无 BOM 的 UTF-8";
  const std::string punctuation_hint = "  提示: 请使用半角逗号和方括号（, [ ]）";
  EXPECT_NE(std::string::npos,
            result.out.find(on_terminal(error_line("第 1 行格式错误: \xEF\xBB\xBF# swaps") + pink_line(bom_hint))))
      << tail(result.out);
  EXPECT_NE(std::string::npos,
            result.out.find(on_terminal(error_line("第 2 行格式错误: [101，202]") + pink_line(punctuation_hint))))
      << tail(result.out);
  const std::vector<std::string> rows = screen_rows(result.out, 48);
  for (const std::string& hint : {bom_hint, punctuation_hint}) {
    EXPECT_EQ(1, std::count_if(rows.begin(), rows.end(),
                               [&](const std::string& row) { return row.starts_with(hint); }))
        << hint;
  }
  EXPECT_NE(std::string::npos, result.out.find("成功修改 2 个完整块")) << tail(result.out);
}
