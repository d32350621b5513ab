// A whole run on a terminal as narrow as a phone held upright: every progress bar is
// redrawn in place instead of wrapping and leaving a row behind at each redraw.
#include <algorithm>
#include <cctype>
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

// A terminal as xterm, tmux and Termux draw it, enough for the tool's output: a character
// takes the columns the C library's wcwidth gives it, and one that no longer fits on its
// row starts the next; "\r" returns to the start of the row, "\n" goes down a row; of
// the escape sequences, "ESC [ n A" moves up, "ESC [ J" erases to the end of the screen,
// "ESC [ K" to the end of the row, and the others draw nothing. A resize either cuts
// every row to the new width (xterm) or rewraps the rows of each line (tmux, Termux).
class ModelTerminal {
 public:
  ModelTerminal(int columns, bool rewraps) : columns_(columns), rewraps_(rewraps) {}

  void write(const std::string& output, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to;) {
      if (output[i] == '\x1b') {  // ESC [ parameters final byte
        int count = 0;
        for (i += 2; i < output.size() && (output[i] < 0x40 || output[i] > 0x7E); ++i) {
          count = std::isdigit(static_cast<unsigned char>(output[i])) ? count * 10 + (output[i] - '0') : count;
        }
        escape(i < output.size() ? output[i] : 'm', count);
        ++i;
        continue;
      }
      if (output[i] == '\r' || output[i] == '\n') {
        column_ = output[i] == '\r' ? 0 : column_;
        row_ += output[i] == '\n' ? 1 : 0;
        ++i;
        continue;
      }
      wchar_t c = 0;
      const std::size_t length = std::mbrtowc(&c, output.data() + i, output.size() - i, &state_);
      if (length == 0 || length > output.size() - i) {
        ADD_FAILURE() << "not UTF-8 at byte " << i;
        return;
      }
      put(output.substr(i, length), ::wcwidth(c));
      i += length;
    }
  }

  void resize(int columns) {
    if (!rewraps_) {
      for (auto& line : cells_) {
        line.resize(static_cast<std::size_t>(columns));
      }
      columns_ = columns;
      column_ = std::min(column_, columns - 1);
      return;
    }
    // Each line (a row and the rows that continue it) is laid out again at the new width;
    // the cursor keeps its place in its line.
    std::vector<std::vector<std::string>> old_cells = std::move(cells_);
    std::vector<bool> old_continued = std::move(continued_);
    const std::size_t old_row = row_;
    const int old_column = column_, old_columns = columns_;
    cells_.clear();
    continued_.clear();
    columns_ = columns;
    row_ = 0;
    column_ = 0;
    bool cursor_placed = false;
    for (std::size_t first = 0; first < old_cells.size() || first <= old_row;) {
      std::size_t end = first + 1;
      while (end < old_cells.size() && old_continued[end]) {
        ++end;
      }
      std::vector<std::string> line;  // the line's cells, "" for a blank or a covered one
      for (std::size_t r = first; r < end && r < old_cells.size(); ++r) {
        line.insert(line.end(), old_cells[r].begin(), old_cells[r].end());
      }
      std::size_t cursor_at = std::string::npos;
      if (old_row >= first && old_row < end) {
        cursor_at = (old_row - first) * static_cast<std::size_t>(old_columns) + static_cast<std::size_t>(old_column);
      }
      std::size_t used = line.size();
      while (used > 0 && line[used - 1].empty() && (cursor_at == std::string::npos || used > cursor_at)) {
        --used;
      }
      const std::size_t top = cells_.size();
      ensure_row(top);
      row_ = top;
      column_ = 0;
      for (std::size_t k = 0; k < used; ++k) {
        if (k == cursor_at) {
          cursor_placed = true;
          place_cursor_here();
        }
        if (line[k] == COVERED) {
          continue;
        }
        if (line[k].empty()) {
          put(" ", 1);
        } else {
          put(line[k], wide_cells(line, k));
        }
      }
      if (cursor_at != std::string::npos && !cursor_placed) {
        cursor_placed = true;
        place_cursor_here();
      }
      first = end;
      if (first >= old_cells.size() && first > old_row) {
        break;
      }
    }
    row_ = cursor_row_;
    column_ = cursor_column_;
  }

  // The rows as text; blank cells add nothing.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const auto& line : cells_) {
      std::string text;
      for (const auto& cell : line) {
        text += cell == COVERED ? "" : cell;
      }
      out.push_back(text);
    }
    return out;
  }

 private:
  void ensure_row(std::size_t row) {
    if (cells_.size() <= row) {
      cells_.resize(row + 1, std::vector<std::string>(static_cast<std::size_t>(columns_)));
      continued_.resize(row + 1, false);
    }
  }
  void place_cursor_here() {
    cursor_row_ = row_;
    cursor_column_ = column_;
  }
  // The cells the character at `k` of `line` takes.
  static int wide_cells(const std::vector<std::string>& line, std::size_t k) {
    int width = 1;
    while (k + static_cast<std::size_t>(width) < line.size() && line[k + static_cast<std::size_t>(width)] == COVERED) {
      ++width;
    }
    return width;
  }

  void put(const std::string& character, int width) {
    if (width <= 0) {
      return;
    }
    if (column_ + width > columns_) {
      ++row_;
      column_ = 0;
      ensure_row(row_);
      continued_[row_] = true;
    }
    ensure_row(row_);
    auto& line = cells_[row_];
    line[static_cast<std::size_t>(column_)] = character;
    for (int covered = 1; covered < width; ++covered) {
      line[static_cast<std::size_t>(column_ + covered)] = COVERED;
    }
    column_ += width;
  }

  void escape(char final_byte, int count) {
    switch (final_byte) {
      case 'A':
        row_ -= std::min<std::size_t>(row_, static_cast<std::size_t>(std::max(count, 1)));
        break;
      case 'J':
        if (row_ < cells_.size()) {
          cells_.resize(row_ + 1);
          continued_.resize(row_ + 1);
        }
        [[fallthrough]];
      case 'K':
        if (row_ < cells_.size()) {
          for (std::size_t c = static_cast<std::size_t>(std::min(column_, columns_)); c < cells_[row_].size(); ++c) {
            cells_[row_][c].clear();
          }
        }
        break;
      default:
        break;
    }
  }

  // What a cell covered by a wide character to its left holds.
  static inline const std::string COVERED = std::string(1, '\0');

  int columns_;
  const bool rewraps_;
  std::vector<std::vector<std::string>> cells_;
  std::vector<bool> continued_;  // by row: it continues the row above (the line wrapped)
  std::size_t row_ = 0;
  int column_ = 0;
  std::size_t cursor_row_ = 0;
  int cursor_column_ = 0;
  std::mbstate_t state_{};
};

// The rows a terminal `columns` wide shows after `output` (see ModelTerminal), resized as
// `resizes` say, in order; `rewraps` as tmux and Termux do, or cuts rows as xterm does.
std::vector<std::string> screen_rows(const std::string& output, int columns, const std::vector<Resize>& resizes = {},
                                     bool rewraps = true) {
  const std::string old_locale = std::setlocale(LC_CTYPE, nullptr);
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
    ADD_FAILURE() << "no C.UTF-8 locale";
    return {};
  }
  ModelTerminal terminal(columns, rewraps);
  std::size_t done = 0;
  for (const Resize& resize : resizes) {
    const std::size_t at = std::min(resize.at, output.size());
    terminal.write(output, done, at);
    terminal.resize(resize.columns);
    done = at;
  }
  terminal.write(output, done, output.size());
  std::setlocale(LC_CTYPE, old_locale.c_str());
  return terminal.rows();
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

  // Every bar keeps to one row: the record bar gives its row to each rule's lines and is
  // drawn again below them. The parse, the unpack and the re-import have no bar at a
  // terminal: the unpack counts the archive tool's entries on one row (this stand-in lists
  // none; the real one's count is checked in the real-archive tests).
  const struct {
    std::string bar;
    std::size_t rows;
  } bars[] = {{"记录进度 |", 1}, {"替换进度 |", 1}};
  EXPECT_EQ(0u, rows_with(rows, "解析进度").size() + rows_with(rows, "解包进度").size() +
                    rows_with(rows, "打包进度").size())
      << screen;
  EXPECT_EQ(std::string::npos, result.out.find("解析进度")) << "a parse bar was drawn and erased";
  const std::vector<std::string> unpacked = rows_with(rows, "已解出 ");
  ASSERT_EQ(1u, unpacked.size()) << screen;
  EXPECT_TRUE(trimmed(unpacked[0]).ends_with(" 秒")) << unpacked[0];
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

// Turning the phone twice after the unpack's row and twice while the re-import's clock
// runs (when the archive tool holds the terminal, and the tool gets no resize signal):
// the terminal rewraps what stands on the screen, and each redraw erases the rows the
// earlier drawing takes now, so that neither leaves a stale row behind.
TEST(NarrowTerminal, TurningThePhoneLeavesNoStaleRowsOfTheUnpackRowOrTheClock) {
  const struct {
    unsigned short first, second, third;
  } cases[] = {{48, 80, 40}, {40, 48, 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "→" + std::to_string(c.second) + "→" + std::to_string(c.third));
    PhoneDir t;
    t.make_pak("g.pak",
               {{"Game/CSV/Item/ItemTable.uasset", item_table({entry("101", 0x61616161), entry("202", 0x62626262)})}});
    t.write_rules("r.txt", "101 202\n");
    t.install_emulator("case \"$*\" in *-w*) sleep 3;; esac\n");  // the clock runs for 3 s
    PtySession tty(t.dir_, real_tool(), c.first);  // the real pauses
    ASSERT_TRUE(tty.answer(FIRST_PAK_AND_RULES)) << tty.screen();
    std::vector<Resize> resizes;
    const auto turn = [&](unsigned short columns) {
      resizes.push_back({tty.screen().size(), columns});
      tty.resize(columns);
    };
    const auto wait_a_second = [&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      tty.wait_until([&] { return std::chrono::steady_clock::now() >= until; }, std::chrono::seconds(5));
    };
    ASSERT_TRUE(tty.wait_for("已解出 ")) << tty.screen();
    turn(c.second);
    wait_a_second();
    turn(c.third);
    ASSERT_TRUE(tty.wait_for("已用 1 秒", std::chrono::seconds(60))) << tail(tty.screen());
    turn(c.second);
    ASSERT_TRUE(tty.wait_for("已用 2 秒")) << tail(tty.screen());
    turn(c.third);
    const RunResult result = tty.finish(std::chrono::seconds(60));
    ASSERT_EQ(0, result.exit_code) << result.err;

    const std::vector<std::string> rows = screen_rows(result.out, c.first, resizes);
    std::string screen;
    for (const auto& row : rows) {
      screen += trimmed(row) + "\n";
    }
    const std::vector<std::string> unpack = rows_with(rows, "已解出 ");
    ASSERT_EQ(1u, unpack.size()) << screen;
    EXPECT_TRUE(trimmed(unpack.back()).ends_with(" 秒")) << unpack.back();
    EXPECT_EQ(1u, rows_with(rows, "正在执行打包操作...").size()) << screen;
    EXPECT_EQ(1u, rows_with(rows, "正在读回写入的物品表...").size()) << screen;
    // One row for the re-import's clock, turned twice, and one for the read-back's.
    const std::vector<std::string> clock = rows_with(rows, "限时");
    ASSERT_EQ(2u, clock.size()) << screen;
    for (const auto& row : clock) {
      EXPECT_TRUE(row.ends_with("限时 120 秒")) << row;
    }
    EXPECT_EQ(1u, rows_with(rows, "DAT 打包成功完成！").size()) << screen;
  }
}

// A rule file saved with a byte-order mark and typed with a full-width comma, a letter O
// in a number and a third number: the mark is skipped with one line, each error line is
// followed by its hint, and every hint keeps to one row at phone width.
TEST(NarrowTerminal, RuleTyposGetHintsThatFit) {
  PhoneDir t;
  t.make_pak("g.pak", {{"Game/CSV/Item/ItemTable.uasset",
                        item_table({entry("101", 0x61616161), entry("202", 0x62626262)})}});
  t.write_rules("r.txt",
                "\xEF\xBB\xBF# swaps\n[101，202]\n101 202\n101；202\n202、101\n101：202\n"
                "1O1 202\n[101, 202, 303]\n");
  PtySession tty(t.dir_, fast_tool(), 48);
  Dialogue dialogue = FIRST_PAK_AND_RULES;
  dialogue.emplace_back("仍要写回PAK吗？[y/N]", "y\n");  // six lines were skipped
  ASSERT_TRUE(tty.answer(dialogue)) << tty.screen();
  const RunResult result = tty.finish();
  ASSERT_EQ(0, result.exit_code) << result.err;
  const std::string bom_hint = "  提示: 已跳过文件开头的 BOM";
  const std::string punctuation_hint = "  提示: 请使用半角逗号和方括号（, [ ]）";
  EXPECT_NE(std::string::npos, result.out.find(on_terminal(pink_line(bom_hint))))
      << tail(result.out);
  EXPECT_NE(std::string::npos, result.out.find("1. r.txt (共8行)")) << "the menu counts the mark's line once";
  EXPECT_EQ(std::string::npos, result.out.find("第 1 行格式错误")) << tail(result.out);
  EXPECT_NE(std::string::npos, result.out.find("跳过的格式错误行: 6 行")) << tail(result.out);
  EXPECT_NE(std::string::npos,
            result.out.find(on_terminal(error_line("第 2 行格式错误: [101，202]") + pink_line(punctuation_hint))))
      << tail(result.out);
  const std::string separator_hint = "  提示: 两个ID之间请用半角逗号或空格";
  for (const auto& [line_num, text] :
       {std::pair{4, "101；202"}, std::pair{5, "202、101"}, std::pair{6, "101：202"}}) {
    const std::string error = error_line("第 " + std::to_string(line_num) + " 行格式错误: " + text);
    EXPECT_NE(std::string::npos, result.out.find(on_terminal(error + pink_line(separator_hint))))
        << text << tail(result.out);
  }
  const std::string letter_hint = "  提示: 数字里有字母“O”，ID只能是数字";
  const std::string numbers_hint = "  提示: 这行不止两个数字，一条规则只写两个ID";
  EXPECT_NE(std::string::npos,
            result.out.find(on_terminal(error_line("第 7 行格式错误: 1O1 202") + pink_line(letter_hint))))
      << tail(result.out);
  EXPECT_NE(std::string::npos,
            result.out.find(on_terminal(error_line("第 8 行格式错误: [101, 202, 303]") + pink_line(numbers_hint))))
      << tail(result.out);
  const std::vector<std::string> rows = screen_rows(result.out, 48);
  for (const auto& [hint, count] : {std::pair{bom_hint, 1}, std::pair{punctuation_hint, 1}, std::pair{separator_hint, 3},
                                    std::pair{letter_hint, 1}, std::pair{numbers_hint, 1}}) {
    const std::string& start = hint;  // a lambda cannot capture a structured binding in clang 14
    EXPECT_EQ(count, std::count_if(rows.begin(), rows.end(),
                                   [&](const std::string& row) { return row.starts_with(start); }))
        << hint;
  }
  EXPECT_NE(std::string::npos, result.out.find("成功修改 2 个完整块")) << tail(result.out);
}

// The review names the rules that found only one identifier by line and identifiers,
// each on one row at phone width, the long one cut; they are no warning, so no question.
TEST(NarrowTerminal, TheReviewNamesTheRulesThatFoundOnlyOneIdentifier) {
  PhoneDir t;
  t.make_pak("g.pak", {{"Game/CSV/Item/ItemTable.uasset",
                        item_table({entry("101", 0x61616161), entry("202", 0x62626262),
                                    entry("3030", 0x63636363), entry("40", 0x64646464)})}});
  const std::string far = "7777777777777777777777777777777777777777";
  t.write_rules("r.txt", "101 202\n3030 " + far + "\n# c\n55 40\n66 88\n");
  PtySession tty(t.dir_, fast_tool(), 48);
  ASSERT_TRUE(tty.answer(FIRST_PAK_AND_RULES)) << tty.screen();
  const RunResult result = tty.finish();
  ASSERT_EQ(0, result.exit_code) << result.err;
  EXPECT_EQ(std::string::npos, result.out.find("仍要写回PAK吗")) << tail(result.out);
  const std::vector<std::string> rows = screen_rows(result.out, 48);
  const auto count = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
    return row.starts_with("  只找到一个ID的规则: 2 条");
  });
  ASSERT_NE(rows.end(), count) << tail(result.out);
  ASSERT_GT(rows.end() - count, 3);
  EXPECT_TRUE(count[1].starts_with("    第2行 [3030, 7777") && trimmed(count[1]).ends_with("…")) << count[1];
  EXPECT_EQ("    第4行 [55, 40]", trimmed(count[2]));
  EXPECT_TRUE(count[3].starts_with("  跳过的格式错误行")) << count[3];
}

// A typo inside a rule's number, or a third number, leaves a rule that means less than its
// line says: at phone width each such line is warned of before the review, which counts
// the warnings, and the question follows; Enter leaves the PAK as it was. A clean rule
// file, a comment after a rule included, gets neither warning nor question.
TEST(NarrowTerminal, RuleLinesThatSayMoreThanTheirRuleWarnAndAsk) {
  const struct {
    const char* name;
    std::string rules;
    std::vector<std::string> warnings;
  } cases[] = {
      {"typos and a third number",
       "# 规则\n3030 3O443\n101 202O\n40 77 88\n",
       {"⚠ 第2行的“O443”被忽略，读作 [3030, 3]", "⚠ 第3行的“O”被忽略，读作 [101, 202]",
        "⚠ 第4行的“88”被忽略，读作 [40, 77]"}},
      {"clean", "# 规则\n[101, 202],  # 第 3 条\n3030 40\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PhoneDir t;
    const std::string pak =
        t.make_pak("g.pak", {{"Game/CSV/Item/ItemTable.uasset",
                              item_table({entry("101", 0x61616161), entry("202", 0x62626262),
                                          entry("3030", 0x63636363), entry("40", 0x64646464)})}});
    const std::string before = read_file(pak);
    t.write_rules("r.txt", c.rules);
    PtySession tty(t.dir_, fast_tool(), 48);
    ASSERT_TRUE(tty.answer(FIRST_PAK_AND_RULES)) << tty.screen();
    if (c.warnings.empty()) {
      const RunResult result = tty.finish();
      ASSERT_EQ(0, result.exit_code) << result.err;
      EXPECT_EQ(std::string::npos, result.out.find("⚠")) << tail(result.out);
      EXPECT_NE(std::string::npos,
                result.out.find(on_terminal(pink_line("  本次运行的警告: 0 条"))));
      EXPECT_EQ(std::string::npos, result.out.find("仍要写回PAK吗"));
      EXPECT_NE(std::string::npos, result.out.find("伪实体修改成功完成")) << tail(result.out);
      EXPECT_FALSE(before == read_file(pak)) << "the PAK was not written";
      continue;
    }
    ASSERT_TRUE(tty.wait_for("仍要写回PAK吗？[y/N]")) << tail(tty.screen());
    const std::string shown = tty.screen();
    const std::size_t review = shown.find("写回前检查");
    ASSERT_NE(std::string::npos, review) << tail(shown);
    std::size_t at = 0;
    for (const std::string& warning : c.warnings) {
      at = shown.find(on_terminal(warning_line(warning)), at);
      ASSERT_LT(at, review) << warning << tail(shown);
    }
    EXPECT_NE(std::string::npos,
              shown.find(on_terminal(pink_line(
                             "  本次运行的警告: " + std::to_string(c.warnings.size()) + " 条")),
                         review))
        << tail(shown);
    tty.send("\n");
    const RunResult result = tty.finish();
    ASSERT_EQ(0, result.exit_code) << result.err;
    EXPECT_TRUE(ends_with(result.out,
                          on_terminal(pink_line("未打包，PAK未改动，改好的物品表留在打包目录"))))
        << tail(result.out);
    EXPECT_TRUE(before == read_file(pak)) << "the PAK changed";
  }
}

// A run of 200 rules at 40 columns: the record bar gives its row to each rule's lines,
// so the scrollback holds one bar row for the table, and every line once: the warning of
// two rules that share an identifier scrolls by once before the review repeats it.
TEST(NarrowTerminal, TwoHundredRulesLeaveOneBarRowAndEachWarningOnce) {
  PhoneDir t;
  t.make_pak("g.pak", {{"Game/CSV/Item/ItemTable.uasset",
                        item_table({entry("101", 0x61616161), entry("202", 0x62626262), entry("303", 0x63636363)})}});
  std::string rules = "101 202\n202 303\n";
  for (int i = 0; i < 198; ++i) {
    rules += std::to_string(50000 + i) + " " + std::to_string(60000 + i) + "\n";
  }
  t.write_rules("r.txt", rules);
  PtySession tty(t.dir_, fast_tool(), 40);
  Dialogue dialogue = FIRST_PAK_AND_RULES;
  dialogue.emplace_back("仍要写回PAK吗？[y/N]", "y\n");
  ASSERT_TRUE(tty.answer(dialogue)) << tail(tty.screen());
  const RunResult result = tty.finish();
  ASSERT_EQ(0, result.exit_code) << result.err;
  const std::vector<std::string> rows = screen_rows(result.out, 40);
  EXPECT_EQ(200u, rows_with(rows, "    处理配置对: ").size());
  const std::vector<std::string> bar = rows_with(rows, "记录进度 |");
  ASSERT_EQ(1u, bar.size());
  EXPECT_TRUE(bar.back().ends_with("| 100.0% 完成")) << bar.back();
  EXPECT_EQ(1, std::count_if(rows.begin(), rows.end(),
                             [](const std::string& row) { return row.starts_with("⚠ 202 被多条规则使用"); }));
  EXPECT_EQ(1, std::count_if(rows.begin(), rows.end(),
                             [](const std::string& row) { return row.starts_with("    ⚠ 202 被多条规则使用"); }));
}
