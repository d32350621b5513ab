// A whole run on a terminal as narrow as a phone held upright: every progress bar is
// redrawn in place instead of wrapping and leaving a row behind at each redraw.
#include <algorithm>
#include <clocale>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/phone_dir.h"

namespace {

// A change of the terminal's width once the terminal has drawn `at` bytes of the output.
struct Resize {
  std::size_t at = std::string::npos;
  int columns = 0;
};

// The rows a terminal `columns` wide shows after `output`, drawn as xterm, tmux and
// Termux draw them: a character takes the columns the C library's wcwidth gives it, and
// one that no longer fits on its row starts the next; "\r" returns to the start of the
// row, "\n" goes down a row, escape sequences draw nothing. A `resize` to fewer columns
// cuts every row to the new width (no rewrapping, as xterm does).
std::vector<std::string> screen_rows(const std::string& output, int columns, Resize resize = {}) {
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
    if (i >= resize.at && columns != resize.columns) {
      columns = resize.columns;
      for (auto& line : cells) {
        line.resize(static_cast<std::size_t>(columns));
      }
      column = std::min(column, columns - 1);
    }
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

// `row` without the blank cells at its end.
std::string trimmed(std::string row) {
  while (!row.empty() && (row.back() == ' ' || row.back() == '\0')) {
    row.pop_back();
  }
  return row;
}

// The rows of `rows` that hold `text`.
std::vector<std::string> rows_with(const std::vector<std::string>& rows, const std::string& text) {
  std::vector<std::string> found;
  for (const auto& row : rows) {
    if (row.find(text) != std::string::npos) {
      found.push_back(trimmed(row));
    }
  }
  return found;
}

// The columns each line of `output` takes, as written: from its last carriage return
// (what a redraw leaves) to its line feed, escape sequences left out.
std::vector<std::pair<std::string, int>> line_widths(const std::string& output) {
  const std::string old_locale = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "C.UTF-8");
  std::vector<std::pair<std::string, int>> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    end = end == std::string::npos ? output.size() : end;
    std::string line = output.substr(start, end - start);
    start = end + 1;
    if (const auto cr = line.rfind('\r'); cr != std::string::npos && cr + 1 < line.size()) {
      line = line.substr(cr + 1);
    }
    int width = 0;
    std::mbstate_t state{};
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b') {
        for (i += 2; i < line.size() && (line[i] < 0x40 || line[i] > 0x7E); ++i) {
        }
        ++i;
        continue;
      }
      wchar_t c = 0;
      const std::size_t length = std::mbrtowc(&c, line.data() + i, line.size() - i, &state);
      if (length == 0 || length > line.size() - i) {
        break;
      }
      i += length;
      width += std::max(::wcwidth(c), 0);
    }
    lines.emplace_back(line, width);
  }
  std::setlocale(LC_CTYPE, old_locale.c_str());
  return lines;
}

}  // namespace

TEST(NarrowTerminal, EveryBarKeepsToOneRowAt48Columns) {
  PhoneDir t;
  t.make_pak("g.pak", {{"Game/CSV/Item/ItemTable.uasset",
                        item_table({entry("101", 0x61616161), entry("202", 0x62626262),
                                    entry("3030", 0x63636363), entry("40", 0x64646464)})}});
  t.write_rules("r.txt", "101 202\n3030 40\n");
  PtySession tty(t.dir_, fast_tool(), 48);
  ASSERT_TRUE(tty.answer(FIRST_PAK_AND_RULES)) << tty.screen();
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
    for (const auto& row : drawn) {  // the rule's lines start rows of their own
      EXPECT_TRUE(trimmed(row).ends_with("% 完成")) << row;
    }
  }

  // The banner (in its compact form), the rules and the black band fit the 48 columns.
  std::size_t checked = 0;
  std::string shown = result.out;  // without what the test's `clear` prints
  for (std::size_t at; (at = shown.find("<clear>")) != std::string::npos;) {
    shown.erase(at, 7);
  }
  for (const auto& [line, width] : line_widths(shown)) {
    if (line.find("▓") != std::string::npos || line.find("═") != std::string::npos ||
        line.find("\x1b[40m") != std::string::npos) {
      ++checked;
      EXPECT_LE(width, 48) << line;
    }
  }
  EXPECT_EQ(2u * 5 + 2 + 5 * 2 + 2, checked);  // banner twice, two bands, five headings, closing rules
}

// Turning the phone upright while a bar runs: the bar is fitted to the new width at its
// next redraw, so the rows of its earlier drawings are not followed by one more row at
// every redraw.
TEST(NarrowTerminal, ABarNarrowedFromOneHundredToFortyColumnsKeepsToItsRow) {
  PhoneDir t;
  t.make_pak("g.pak", {{"Game/CSV/Item/ItemTable.uasset", item_table({entry("101", 0x61616161), entry("202", 0x62626262)})}});
  t.write_rules("r.txt", "101 202\n");
  PtySession tty(t.dir_, real_tool(), 100);  // the real pauses: the unpack bar runs for 3 s
  ASSERT_TRUE(tty.answer(FIRST_PAK_AND_RULES)) << tty.screen();
  ASSERT_TRUE(tty.wait_for("解包进度 |")) << tty.screen();
  const std::size_t at = tty.screen().size();
  tty.resize(40);
  const RunResult result = tty.finish(std::chrono::seconds(60));
  ASSERT_EQ(0, result.exit_code) << result.err;
  ASSERT_NE(std::string::npos, result.out.find("解包进度 |", at)) << "no redraw after the resize";

  const std::vector<std::string> rows = screen_rows(result.out, 100, {at, 40});
  const std::vector<std::string> unpack = rows_with(rows, "解包进度 |");
  ASSERT_FALSE(unpack.empty());
  EXPECT_LE(unpack.size(), 2u);
  EXPECT_TRUE(unpack.back().ends_with("| 100.0% 完成")) << unpack.back();
  for (const char* later : {"记录进度 |", "打包进度 |"}) {  // drawn at 40 columns from the start
    const auto drawn = rows_with(rows, later);
    ASSERT_FALSE(drawn.empty()) << later;
    EXPECT_TRUE(drawn.back().ends_with("| 100.0% 完成")) << drawn.back();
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
  ASSERT_TRUE(tty.answer(FIRST_PAK_AND_RULES)) << tty.screen();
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
