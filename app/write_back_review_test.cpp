/*
 * Builds reviews in memory and compares the lines they produce with complete expected strings, so
 * the wording, the order and the leading spaces are all fixed here. Most tests take the quiet
 * review from a shared helper, change only the fields under test, and reduce the resulting lines
 * to their text before comparing. Where colour matters, whole lines are compared or the warning
 * flag is read directly. Some checks pick a line by its index or count back from the end, so
 * adding a line to the review shifts them. The functions that choose rule names, choose
 * pack-folder files and decide on confirmation are also called directly.
 */
#include "app/write_back_review.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/unicode_text.h"

namespace {

// A review with no warnings, skipped lines or extra files, and with an unknown width, so nothing
// is cut. Its four rule results give the counts 2, 1 and 1. One rule found a single identifier
// while no names are given, and the tests expect its count alone, with no line for an unnamed
// rest.
WriteBackReview sample_review() {
  return {.pak_name = "game.pak",
          .tables = {{"ItemTable.uasset", 4}, {"Other.uasset", 0}},
          .rule_results = {RuleResult::SWAPPED, RuleResult::NOTHING_FOUND, RuleResult::ONE_FOUND,
                           RuleResult::SWAPPED},
          .one_found_rules = {},
          .skipped_lines = {},
          .warnings = {},
          .others_written = {},
          .others_left_out = 0,
          .columns = 0};
}

// Drops the warning flag, so a comparison through this helper cannot notice a line shown in the
// wrong colour.
std::vector<std::string> texts(const std::vector<ReviewLine>& lines) {
  std::vector<std::string> out;
  for (const ReviewLine& line : lines) {
    out.push_back(line.text);
  }
  return out;
}

}  // namespace

// Counts of zero are still printed for tables, skipped lines and warnings, while the lines about
// other pack-folder files are absent altogether.
TEST(WriteBackReviewLines, QuietRunShowsWhatIsWrittenAndZeroCounts) {
  const std::vector<std::string> expected = {
      "  要写入的PAK: game.pak",           "  ItemTable.uasset: 交换了 4 个完整块",
      "  Other.uasset: 交换了 0 个完整块", "  生效的规则: 2 条",
      "  两个ID都没找到的规则: 1 条",      "  只找到一个ID的规则: 1 条",
      "  跳过的格式错误行: 0 行",          "  本次运行的警告: 0 条",
  };
  const auto lines = write_back_review_lines(sample_review());
  EXPECT_EQ(expected, texts(lines));
  // The line that counts warnings is not itself a warning, so it keeps the normal colour even
  // though it speaks of them.
  for (const ReviewLine& line : lines) {
    EXPECT_FALSE(line.is_warning) << line.text;
  }
}

// A rule whose two identifiers are one text is counted on a line of its own, shown only
// when there is one, as in the summary after the write-back.
TEST(WriteBackReviewLines, RulesWithOneIdentifierTwiceAreCountedWhenThereAreAny) {
  WriteBackReview review = sample_review();
  // Two such results are added to the four of the sample. The other counts must stay at 2, 1 and
  // 1, which shows that these rules are not also counted as found or not found.
  review.rule_results.push_back(RuleResult::SAME_IDENTIFIER);
  review.rule_results.push_back(RuleResult::SAME_IDENTIFIER);
  const std::vector<std::string> expected = {
      "  要写入的PAK: game.pak",           "  ItemTable.uasset: 交换了 4 个完整块",
      "  Other.uasset: 交换了 0 个完整块", "  生效的规则: 2 条",
      "  两个ID都没找到的规则: 1 条",      "  只找到一个ID的规则: 1 条",
      "  两个ID相同的规则: 2 条",          "  跳过的格式错误行: 0 行",
      "  本次运行的警告: 0 条",
  };
  EXPECT_EQ(expected, texts(write_back_review_lines(review)));
}

// Each of the three lists is longer than what is shown of it: five of 7 skipped line numbers, five
// of 7 warnings with 2 left, and five of 6 files with 1 left.
TEST(WriteBackReviewLines, ListsTheFirstSkippedLinesWarningsAndOtherFiles) {
  WriteBackReview review = sample_review();
  // The count is larger than the five numbers kept, and that difference is what puts "等" after the
  // last number.
  review.skipped_lines = {.count = 7, .first_numbers = {1, 4, 9, 10, 12}};
  for (int i = 1; i <= 7; ++i) {
    review.warnings.push_back("⚠ w" + std::to_string(i));
  }
  review.others_written = {"Game/CSV/Old.uasset", "a", "b", "c", "d", "e"};
  review.others_left_out = 3;
  const std::vector<ReviewLine> expected_tail = {
      {"  跳过的格式错误行: 7 行", false},
      {"    第 1、4、9、10、12 行 等", false},
      {"  本次运行的警告: 7 条", false},
      {"    ⚠ w1", true},
      {"    ⚠ w2", true},
      {"    ⚠ w3", true},
      {"    ⚠ w4", true},
      {"    ⚠ w5", true},
      {"    另有 2 条警告未列出", false},
      {"  打包目录中另有会写入PAK的文件: 6 个", false},
      {"    Game/CSV/Old.uasset", false},
      {"    a", false},
      {"    b", false},
      {"    c", false},
      {"    d", false},
      {"    另有 1 个未列出", false},
      {"  打包目录中其余文件不会写入: 3 个", false},
      {"  提示: 可清空打包目录，下次会重新复制", false},
  };
  const auto lines = write_back_review_lines(review);
  // Stops the test when there are too few lines, since the subtraction below would otherwise step
  // in front of the first one.
  ASSERT_GE(lines.size(), expected_tail.size());
  // Compares whole lines, flags included: the five listed warnings are coloured, but the line
  // counting the remaining 2 is not.
  EXPECT_EQ(expected_tail, std::vector<ReviewLine>(
                               lines.end() - static_cast<long>(expected_tail.size()), lines.end()));

  review.skipped_lines = {.count = 2, .first_numbers = {3, 8}};  // all named: no "等"
  const auto named = texts(write_back_review_lines(review));
  EXPECT_NE(named.end(), std::find(named.begin(), named.end(), "    第 3、8 行"));
}

TEST(WriteBackReviewLines, EveryLineFitsANarrowTerminal) {
  WriteBackReview review = sample_review();
  review.pak_name = "a_very_long_name_of_a_pak_file_from_the_game_0001.pak";
  review.tables = {{"AvatarItemTable_with_a_long_name.uexp", 12}};
  review.skipped_lines = {.count = 1, .first_numbers = {3}};
  review.warnings = {
      "⚠ 与上次的记录相同: 本次会把上次交换的完整块换回原样；重新打包前按 Ctrl-C，PAK 不会被改动",
      "⚠ 101 被多条规则使用: 第1行 [101, 202]、第2行 [101, 303]；后面的规则会改写前面规则的配对"};
  review.others_written = {
      "Game/Content/Paks/some/deep/folder/ItemTable_backup_of_last_week.uasset"};
  review.others_left_out = 12345;
  // Two widths show that the cut follows the given width and is not a fixed length.
  for (const long long columns : {40LL, 48LL}) {
    SCOPED_TRACE(columns);
    review.columns = columns;
    const auto lines = write_back_review_lines(review);
    for (const ReviewLine& line : lines) {
      // Measures terminal columns, not bytes or characters, because a Chinese character fills two
      // columns. The comparison is strict to keep the last column free.
      EXPECT_LT(static_cast<long long>(display_width(line.text)), columns) << line.text;
    }
    // "  要写入的PAK: " takes 15 columns, "…" one, and the last column stays free.
    EXPECT_EQ(
        "  要写入的PAK: " + review.pak_name.substr(0, static_cast<std::size_t>(columns - 17)) + "…",
        lines.front().text);
    // The name gives way and the block count survives, so a reader can still see how much was
    // swapped in a table with a long name.
    EXPECT_TRUE(lines[1].text.starts_with("  AvatarItemTable") &&
                lines[1].text.ends_with("…: 交换了 12 个完整块"))
        << lines[1].text;
    // Index 8 is the first warning: the PAK, one table, three rule counts, the skipped count, its
    // numbers and the warning count come before it.
    EXPECT_TRUE(lines[8].text.starts_with("    ⚠ 与上次的记录相同") && lines[8].text.ends_with("…"))
        << lines[8].text;
    // Counted from the end, the hint is last, the count of files left out is second to last, and
    // the single written file is third to last.
    const std::string& named = lines[lines.size() - 3].text;
    EXPECT_TRUE(named.starts_with("    Game/") && named.ends_with("…")) << named;
    EXPECT_EQ("  打包目录中其余文件不会写入: 12345 个", lines[lines.size() - 2].text);
  }
  review.columns = 0;  // not cut where the width is unknown
  EXPECT_EQ("    " + review.warnings[0], write_back_review_lines(review)[8].text);
}

// The rules that found only one identifier are named under their count, by line and
// identifiers, the first few in file order and then the count of the rest; each line is cut
// to the terminal's width.
TEST(WriteBackReviewLines, NamesTheFirstRulesThatFoundOnlyOneIdentifier) {
  ConfigPairs pairs;
  RuleResults results;
  for (std::size_t i = 1; i <= 10; ++i) {  // on lines 2, 4, ..., 20
    pairs.push_back({std::to_string(100 + i), std::to_string(1234567890000 + i), 2 * i});
    results.push_back(RuleResult::ONE_FOUND);
  }
  results[0] = results[4] = RuleResult::SWAPPED;
  results[5] = RuleResult::NOTHING_FOUND;
  results[6] = RuleResult::SAME_IDENTIFIER;
  const std::vector<std::string> names = one_found_rule_names(pairs, results);
  const std::vector<std::string> expected_names = {
      "第4行 [102, 1234567890002]", "第6行 [103, 1234567890003]", "第8行 [104, 1234567890004]",
      "第16行 [108, 1234567890008]", "第18行 [109, 1234567890009]"};
  EXPECT_EQ(expected_names, names);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 2),
            one_found_rule_names(pairs, RuleResults(results.begin(), results.begin() + 3)));

  const struct {
    std::size_t one_found;  // of the review's results
    std::size_t named;
    std::vector<std::string> lines;  // after the count's line
  } cases[] = {
      {0, 0, {}},
      {2, 2, {"    第4行 [102, 1234567890002]", "    第6行 [103, 1234567890003]"}},
      {7, 5,
       {"    第4行 [102, 1234567890002]", "    第6行 [103, 1234567890003]", "    第8行 [104, 1234567890004]",
        "    第16行 [108, 1234567890008]", "    第18行 [109, 1234567890009]", "    另有 2 条未列出"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.one_found);
    WriteBackReview review = sample_review();
    review.rule_results.assign(c.one_found, RuleResult::ONE_FOUND);
    // The names and the results are set independently; the count of the rest is their difference,
    // 7 - 5 = 2 in the last case.
    review.one_found_rules.assign(names.begin(), names.begin() + static_cast<long>(c.named));
    const std::vector<std::string> lines = texts(write_back_review_lines(review));
    const auto count = std::find(lines.begin(), lines.end(),
                                 "  只找到一个ID的规则: " + std::to_string(c.one_found) + " 条");
    ASSERT_NE(lines.end(), count);
    // Makes sure one more line follows the named ones, because it is read below.
    ASSERT_GT(lines.end() - count, static_cast<long>(c.lines.size()) + 1);
    EXPECT_EQ(c.lines, std::vector<std::string>(count + 1, count + 1 + static_cast<long>(c.lines.size())));
    // Names are indented by four spaces and counts by two, so a deeper indent here would mean an
    // extra name or an unexpected line for the rest.
    EXPECT_FALSE(count[static_cast<long>(c.lines.size()) + 1].starts_with("    ")) << "more lines were named";

    review.columns = 24;
    for (const ReviewLine& line : write_back_review_lines(review)) {
      EXPECT_LT(display_width(line.text), 24u) << line.text;
    }
    if (c.named > 0) {
      const std::vector<std::string> cut = texts(write_back_review_lines(review));
      // With 24 columns, 23 may be filled: 16 up to and including the space after "102,", then six
      // digits and the "…".
      EXPECT_NE(cut.end(), std::find(cut.begin(), cut.end(), "    第4行 [102, 123456…"));
    }
  }
}

// Of the pack folder's other files, the review names those the re-import takes for a file
// of the PAK, only counts the others, and hints at emptying the folder when there are any.
TEST(WriteBackReviewLines, OtherFilesOfThePackFolderWrittenOrLeftOut) {
  // The cases that start at the warning count also prove that nothing stands between it and the
  // next expected line, such as a heading for an empty list of written files.
  const struct {
    const char* name;
    std::vector<std::string> written;
    std::size_t left_out;
    std::vector<std::string> tail;
  } cases[] = {
      {"none", {}, 0, {"  本次运行的警告: 0 条"}},
      {"only written",
       {"Game/a.uexp"},
       0,
       {"  打包目录中另有会写入PAK的文件: 1 个", "    Game/a.uexp",
        "  提示: 可清空打包目录，下次会重新复制"}},
      {"only left out",
       {},
       2,
       {"  本次运行的警告: 0 条", "  打包目录中其余文件不会写入: 2 个",
        "  提示: 可清空打包目录，下次会重新复制"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBackReview review = sample_review();
    review.others_written = c.written;
    review.others_left_out = c.left_out;
    const std::vector<std::string> lines = texts(write_back_review_lines(review));
    ASSERT_GE(lines.size(), c.tail.size());
    EXPECT_EQ(c.tail, std::vector<std::string>(lines.end() - static_cast<long>(c.tail.size()),
                                               lines.end()));
  }
}

// A file the run did not copy is written when it stands at an entry's path, or directly in
// the folder under an entry's file name; elsewhere it is not.
TEST(FilesWrittenIntoPak, AtAnEntrysPathOrFlatUnderItsName) {
  const std::vector<std::string> entries = {"Game/CSV/ItemTable.uexp", "Game/small.txt", "top.bin"};
  const struct {
    std::string other;
    bool written;
  } cases[] = {
      {"Game/small.txt", true},
      {"top.bin", true},
      {"ItemTable.uexp", true},  // flat, as the run's own flat copies
      {"small.txt", true},
      {"Game/ItemTable.uexp", false},  // in a folder, at no entry's path
      {"Other/Game/small.txt", false},
      {"WeaponTable.uexp", false},  // a table of another PAK
      {"Game/CSV/WeaponTable.uexp", false},
      {"ItemTable.uexp.旧副本", false},
      {"game", false},
  };
  // The expected names are collected in the order of the cases, so the comparison also checks that
  // the order is kept.
  std::vector<std::string> others;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    others.push_back(c.other);
    if (c.written) {
      expected.push_back(c.other);
    }
  }
  EXPECT_EQ(expected, files_written_into_pak(others, entries));
  // Without entries there is nothing to match, so no file counts as written.
  EXPECT_EQ(std::vector<std::string>{}, files_written_into_pak(others, {}));
}

// The sample already holds a rule that found nothing and one that found a single identifier, and
// the first case expects no question, so such rules alone do not ask for confirmation.
TEST(ReviewCallsForConfirmation, OnAWarningOrASkippedLine) {
  const struct {
    const char* name;
    std::size_t skipped;
    std::vector<std::string> warnings;
    bool asks;
  } cases[] = {
      {"nothing", 0, {}, false},
      {"a warning", 0, {"⚠ x"}, true},
      {"a skipped line", 1, {}, true},
      {"both", 2, {"⚠ x"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBackReview review = sample_review();
    // Only the count is set and the list of numbers stays empty, so the decision must rest on the
    // count.
    review.skipped_lines.count = c.skipped;
    review.warnings = c.warnings;
    EXPECT_EQ(c.asks, review_calls_for_confirmation(review));
  }
}

// A table left out of the pack folder, unchanged, and a table whose size the swaps
// change are said so under their lines; a table of the same size gets no size line.
TEST(WriteBackReviewLines, NamesTablesLeftOutAndSizeChanges) {
  WriteBackReview review = sample_review();
  // After the block count come the sizes before and after, then whether the table was left out. A
  // smaller size is reported just like a larger one, as 500 → 498 shows.
  review.tables = {{"ItemTable.uexp", 4, 716800, 718800, false},
                   {"Other.uexp", 0, 900, 900, true},
                   {"Same.uexp", 2, 500, 500, false},
                   {"Short.uexp", 1, 500, 498, false}};
  const std::vector<std::string> expected = {
      "  要写入的PAK: game.pak",
      "  ItemTable.uexp: 交换了 4 个完整块",
      "    大小: 716800 → 718800 字节",
      "  Other.uexp: 交换了 0 个完整块",
      "    未改动，不写入PAK（已移出打包目录）",
      "  Same.uexp: 交换了 2 个完整块",
      "  Short.uexp: 交换了 1 个完整块",
      "    大小: 500 → 498 字节",
  };
  const std::vector<std::string> lines = texts(write_back_review_lines(review));
  ASSERT_GE(lines.size(), expected.size());
  // Only the beginning is compared, since the rule counts that follow are covered by other tests.
  EXPECT_EQ(expected, std::vector<std::string>(lines.begin(), lines.begin() + expected.size()));
}
