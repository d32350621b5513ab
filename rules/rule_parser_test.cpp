#include "rules/rule_parser.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/messages.h"
#include "tests/test_util.h"
#include "workspace/folders.h"

namespace {

constexpr std::string_view PREFIX = "配置文件解析错误: ";
const std::string PUNCTUATION_HINT = pink_line("  提示: 请使用半角逗号和方括号（, [ ]）");
const std::string BOM_SKIPPED = pink_line("  提示: 已跳过文件开头的 BOM");
const std::string MORE_NUMBERS_HINT = pink_line("  提示: 这行不止两个数字，一条规则只写两个ID");

std::string letter_hint(std::string_view letter) {
  return pink_line("  提示: 数字里有字母“" + std::string(letter) + "”，ID只能是数字");
}
const std::string SEPARATOR_HINT = pink_line("  提示: 两个ID之间请用半角逗号或空格");

struct ParseRun {
  std::optional<ConfigPairs> pairs;
  std::size_t count;
  std::string output;
};

ParseRun parse_bytes(std::string_view bytes) {
  ScopedTempDir dir;
  const std::string path = dir / "rules.txt";
  write_file(path, bytes);
  CoutCapture capture;
  auto [pairs, count] = parse_config_file(path);
  return {std::move(pairs), count, capture.text()};
}

std::string echo(std::string_view rule) { return pink_line("      解析配置: " + std::string(rule)); }

std::string ignored(int line_num, std::string_view text, std::string_view rule) {
  return warning_line("⚠ 第" + std::to_string(line_num) + "行的“" + std::string(text) +
                      "”被忽略，读作 " + std::string(rule));
}

std::string malformed(int line_num, std::string_view text) {
  return error_line("第 " + std::to_string(line_num) + " 行格式错误: " + std::string(text));
}

// `text` with every "\n" replaced by `line_break`.
std::string with_breaks(std::string_view text, std::string_view line_break) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += line_break;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

TEST(ParseConfigFile, EchoesRulesAndReportsMalformedLinesWithPhysicalNumbers) {
  const std::string file =
      "# swaps for the test\n"
      "\n"
      "  [101, 202],   # first\n"
      "abc\n"
      "303\t404 trailing\n"
      "   \t\n"
      "[007,12]\n"
      "5,  0006,7\n"
      "[ 1, 2]\n"
      "12 ,34";
  const ConfigPairs expected_pairs = {{"101", "202"}, {"303", "404"}, {"7", "12"}, {"5", "6"}};
  const std::string expected_output = echo("[101, 202]") + malformed(4, "abc") + echo("303 404") +
                                      echo("[7, 12]") + echo("5,6") + ignored(8, ",7", "[5, 6]") +
                                      malformed(9, "[ 1, 2]") + malformed(10, "12 ,34");
  for (std::string_view line_break : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(line_break)));
    const ParseRun run = parse_bytes(with_breaks(file, line_break));
    ASSERT_TRUE(run.pairs.has_value());
    EXPECT_EQ(expected_pairs, *run.pairs);
    std::vector<std::size_t> line_nums;
    for (const ConfigPair& pair : *run.pairs) {
      line_nums.push_back(pair.line_num);
    }
    EXPECT_EQ((std::vector<std::size_t>{3, 5, 7, 8}), line_nums);
    EXPECT_EQ(4u, run.count);
    EXPECT_EQ(expected_output, run.output);
  }
}

TEST(ParseConfigFile, MixedLineEndsEachCount) {
  const ParseRun run = parse_bytes("1 2\r\rx\r\n\n3 4\ry");
  ASSERT_TRUE(run.pairs.has_value());
  EXPECT_EQ((ConfigPairs{{"1", "2"}, {"3", "4"}}), *run.pairs);
  EXPECT_EQ(echo("1 2") + malformed(3, "x") + echo("3 4") + malformed(6, "y"), run.output);
}

TEST(ParseConfigFile, DigitsOfOtherScriptsEchoInAscii) {
  // "[１２３,　４５６]": fullwidth digits and an ideographic space
  const ParseRun run = parse_bytes(
      "[\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93,\xE3\x80\x80\xEF\xBC\x94\xEF\xBC\x95\xEF\xBC\x96]\n"
      "\xE3\x80\x80\xE3\x80\x80\t\n"
      "\xE3\x80\x80# indented comment\n");
  ASSERT_TRUE(run.pairs.has_value());
  EXPECT_EQ((ConfigPairs{{"123", "456"}}), *run.pairs);
  EXPECT_EQ(echo("[123, 456]"), run.output);
}

TEST(ParseConfigFile, LongDigitRunsStayExact) {
  const ParseRun run = parse_bytes("00012345678901234567890123 18446744073709551616\n");
  ASSERT_TRUE(run.pairs.has_value());
  EXPECT_EQ((ConfigPairs{{"12345678901234567890123", "18446744073709551616"}}), *run.pairs);
  EXPECT_EQ(echo("12345678901234567890123 18446744073709551616"), run.output);
}

// A byte-order mark before line 1 is skipped with one line that says so, and line 1's
// rule is read as that of any other line.
TEST(ParseConfigFile, ByteOrderMarkIsSkippedAndLineOneKeepsItsRule) {
  const ParseRun run = parse_bytes("\xEF\xBB\xBF[1, 2]\n3 4\n");
  ASSERT_TRUE(run.pairs.has_value());
  EXPECT_EQ((ConfigPairs{{"1", "2"}, {"3", "4"}}), *run.pairs);
  EXPECT_EQ(1u, run.pairs->front().line_num);
  EXPECT_EQ(2u, run.count);
  EXPECT_EQ(BOM_SKIPPED + echo("[1, 2]") + echo("3 4"), run.output);
}

// A hint follows the error line of a malformed line with full-width punctuation anywhere
// in it, two numbers joined by a full-width separator, a letter inside a number, or more
// than two numbers; other lines get none.
TEST(ParseConfigFile, HintsForTypos) {
  const std::string far = std::string(100000, 'x');
  const struct {
    std::string file;
    std::string output;
  } cases[] = {
      {"[2573514，459775]\n", malformed(1, "[2573514，459775]") + PUNCTUATION_HINT},
      {"# c\n【1, 2】\n［3, 4］\n", malformed(2, "【1, 2】") + PUNCTUATION_HINT + malformed(3, "［3, 4］") + PUNCTUATION_HINT},
      {"x " + far + "，\n", malformed(1, "x " + far.substr(0, 198) + "…（共 100005 字节）") + PUNCTUATION_HINT},
      {"\xEF\xBB\xBF[1，2]\n", BOM_SKIPPED + malformed(1, "[1，2]") + PUNCTUATION_HINT},
      {"\xEF\xBB\xBF# note\n", BOM_SKIPPED},
      // A letter inside a number, O for 0 or l for 1 at either end of one.
      {"1O1 202\n", malformed(1, "1O1 202") + letter_hint("O")},
      {"[2573514, 45977O]\n", malformed(1, "[2573514, 45977O]") + letter_hint("O")},
      {"l01,202\n", malformed(1, "l01,202") + letter_hint("l")},
      {"[1Ｏ1, 2]\n", malformed(1, "[1Ｏ1, 2]") + letter_hint("Ｏ")},
      // More than two numbers, the rule's two among them.
      {"[101, 202, 303]\n", malformed(1, "[101, 202, 303]") + MORE_NUMBERS_HINT},
      {"1O1 2O2 3\n", malformed(1, "1O1 2O2 3") + letter_hint("O") + MORE_NUMBERS_HINT},
      // Letters beside numbers, and two numbers: no hint.
      {"Item101 202\nID: 101 202\n[ 1, 2]\nrules = [\n",
       malformed(1, "Item101 202") + malformed(2, "ID: 101 202") + malformed(3, "[ 1, 2]") +
           malformed(4, "rules = [")},
      // A rule that says more than it takes, and a half-width comma.
      {"1 2，3\nabc,\n", echo("1 2") + ignored(1, "，3", "[1, 2]") + malformed(2, "abc,")},
      {"101；202\n", malformed(1, "101；202") + SEPARATOR_HINT},
      {"101、 202\n", malformed(1, "101、 202") + SEPARATOR_HINT},
      {"[101：202]\n", malformed(1, "[101：202]") + SEPARATOR_HINT},
      {"［101；202］\n", malformed(1, "［101；202］") + PUNCTUATION_HINT + SEPARATOR_HINT},
      // No two numbers joined: no hint.
      {"a；202\n101；b\n101；；202\n",
       malformed(1, "a；202") + malformed(2, "101；b") + malformed(3, "101；；202")},
      {"1 2\n\xEF\xBB\xBF" "3 4\n", echo("1 2") + malformed(2, "\xEF\xBB\xBF" "3 4")},  // not the file's start
      {" \xEF\xBB\xBF" "3 4\n", malformed(1, "\xEF\xBB\xBF" "3 4")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 40));
    const ParseRun run = parse_bytes(c.file);
    EXPECT_EQ(c.output, run.output);
  }
}

// A rule line that says more than its rule is warned of, naming the line, the text that
// is ignored and the rule taken; the rule is taken as before.
TEST(ParseConfigFile, WarnsOfTextThatSaysMoreThanTheRule) {
  const std::string far = std::string(100000, 'x');
  const struct {
    std::string file;
    ConfigPairs pairs;
    std::string output;
  } cases[] = {
      {"# c\n38509090 3O443\n", {{"38509090", "3"}},
       echo("38509090 3") + ignored(2, "O443", "[38509090, 3]")},
      {"86397250 280340O\r\n", {{"86397250", "280340"}},
       echo("86397250 280340") + ignored(1, "O", "[86397250, 280340]")},
      {"101 202 303\n", {{"101", "202"}}, echo("101 202") + ignored(1, "303", "[101, 202]")},
      {"[1, 2], [3, 4],\n", {{"1", "2"}}, echo("[1, 2]") + ignored(1, ", [3, 4],", "[1, 2]")},
      {"101 0x1F2E3D4C5B6A\n", {{"101", "0"}},
       echo("101 0") + ignored(1, "x1F2E3D4C5…", "[101, 0]")},
      {"1 2\x1b[2J3\n", {{"1", "2"}}, echo("1 2") + ignored(1, "\\x1b[2J3", "[1, 2]")},
      // A line longer than the reader keeps: what it did not read may hold anything.
      {"1 2 " + far + "\n", {{"1", "2"}}, echo("1 2") + ignored(1, "xxxxxxxxxx…", "[1, 2]")},
      {"1 2 # " + far + "\n", {{"1", "2"}}, echo("1 2")},
      // Nothing more: a comment, separators, words set apart.
      {"[1, 2], # 3\n1 2 # 3\n1,2,\n1 2 note\n",
       {{"1", "2"}, {"1", "2"}, {"1", "2"}, {"1", "2"}},
       echo("[1, 2]") + echo("1 2") + echo("1,2") + echo("1 2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 40));
    const ParseRun run = parse_bytes(c.file);
    ASSERT_TRUE(run.pairs.has_value());
    EXPECT_EQ(c.pairs, *run.pairs);
    EXPECT_EQ(c.output, run.output);
  }
}

// The warnings go to the run's warning log, once each: the first ten one by one, the
// rest counted in one, so that a file of millions of such lines does not fill the log.
TEST(ParseConfigFile, WarningsOfIgnoredTextAreLogged) {
  const struct {
    int lines;
    std::size_t logged;
    std::string last;
  } cases[] = {{1, 1, "⚠ 第2行的“O”被忽略，读作 [3, 4]"},
               {10, 10, "⚠ 第11行的“O”被忽略，读作 [3, 4]"},
               {11, 11, "⚠ 另有 1 行规则后的内容被忽略，未逐行列出"},
               {2000, 11, "⚠ 另有 1990 行规则后的内容被忽略，未逐行列出"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    std::string file = "1 2\n";
    for (int i = 0; i < c.lines; ++i) {
      file += "3 4O\n";
    }
    WarningLog log;
    const ParseRun run = parse_bytes(file);
    ASSERT_TRUE(run.pairs.has_value());
    EXPECT_EQ(static_cast<std::size_t>(c.lines) + 1, run.pairs->size());
    ASSERT_EQ(c.logged, log.lines().size());
    EXPECT_EQ("⚠ 第2行的“O”被忽略，读作 [3, 4]", log.lines().front());
    EXPECT_EQ(c.last, log.lines().back());
  }
}

// A long malformed line is shown by its start and its length; the lines around it count
// as before. A rule whose digits and spaces run on past 16 MiB fails the parse.
TEST(ParseConfigFile, LongLinesAreShownCut) {
  const std::string long_line = "\x1b" + std::string(1 << 20, 'x');
  const ParseRun run = parse_bytes("1 2\n " + long_line + "\t\n3 4");
  ASSERT_TRUE(run.pairs.has_value());
  EXPECT_EQ((ConfigPairs{{"1", "2"}, {"3", "4"}}), *run.pairs);
  EXPECT_EQ(echo("1 2") + malformed(2, "\\x1b" + std::string(199, 'x') + "…（共 1048577 字节）") + echo("3 4"),
            run.output);

  ScopedTempDir dir;
  const std::string path = dir / "rules.txt";
  write_file(path, "1 2\n3 " + std::string(std::size_t{17} << 20, '4') + "\n");
  CoutCapture capture;
  const auto [pairs, count] = parse_config_file(path);
  EXPECT_FALSE(pairs.has_value());
  EXPECT_EQ(0u, count);
  EXPECT_EQ(error_line(std::string(PREFIX) + "第 2 行的规则过长（超过 16 MiB）: '" + path + "'"), capture.text());
}

TEST(ParseConfigFile, NoRulesIsAnEmptyListAndSilence) {
  for (std::string_view file : {"", "\n\n", "# only\n  # comments\r\n\t\n"}) {
    SCOPED_TRACE(std::string(file));
    const ParseRun run = parse_bytes(file);
    ASSERT_TRUE(run.pairs.has_value());
    EXPECT_TRUE(run.pairs->empty());
    EXPECT_EQ(0u, run.count);
    EXPECT_EQ("", run.output);
  }
}

TEST(ParseConfigFile, InvalidUtf8AnywhereDiscardsTheWholeFile) {
  ScopedTempDir dir;
  const std::string path = dir / "rules.py";
  write_file(path, "[1, 2]\n3 4\n5 6\xFF\n");
  CoutCapture capture;
  const auto [pairs, count] = parse_config_file(path);
  EXPECT_FALSE(pairs.has_value());
  EXPECT_EQ(0u, count);
  EXPECT_EQ(error_line(std::string(PREFIX) + "invalid UTF-8: byte 0xFF at position 14 (invalid start byte): '" +
                       path + "'"),
            capture.text());
}

TEST(ParseConfigFile, UnreadableFileIsAnError) {
  ScopedTempDir dir;
  const struct {
    std::string path;
    int error_number;
  } cases[] = {{dir / "missing.txt", ENOENT}, {dir.path(), EISDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CoutCapture capture;
    const auto [pairs, count] = parse_config_file(c.path);
    EXPECT_FALSE(pairs.has_value());
    EXPECT_EQ(0u, count);
    EXPECT_EQ(error_line(std::string(PREFIX) + describe_errno(c.error_number, c.path)), capture.text());
  }
}

TEST(ParseConfigFile, EveryCutOfAFileParsesOrFailsCleanly) {
  const std::string file = "# 注释\r\n[１, ２]\n3\xE3\x80\x80" "4\r5,6\n坏行\n";
  for (std::size_t length = 0; length <= file.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string cut = file.substr(0, length);
    const ParseRun run = parse_bytes(cut);
    // Only a cut inside a multi-byte character leaves bytes that are not UTF-8.
    const bool inside_character = length < file.size() && (static_cast<unsigned char>(file[length]) & 0xC0) == 0x80;
    EXPECT_EQ(inside_character, !run.pairs.has_value());
    EXPECT_EQ(run.pairs ? run.pairs->size() : 0u, run.count);
  }
}
