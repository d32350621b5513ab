/*
 * Pins the exact wording and order of the summary lines by calling run_summary_lines with small
 * made-up runs. No files or folders are needed, because the record folder is passed in as text.
 * Tables given without sizes have 0 before and after, so they get no size line.
 */
#include "app/run_summary.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

TEST(RunSummaryLines, CountsRulesAcrossTablesAndNamesTheIdleOnes) {
  const ConfigPairs rules = {{"1", "2", 3}, {"5", "6", 4}, {"7", "8", 9}, {"4", "4", 10}};
  const RuleResults results = {RuleResult::SWAPPED, RuleResult::NOTHING_FOUND, RuleResult::ONE_FOUND,
                               RuleResult::SAME_IDENTIFIER};
  const std::vector<std::string> expected = {
      "  写入的PAK: game.pak",
      "  ItemTable.uasset: 交换了 4 个完整块",
      "  Other.uasset: 交换了 0 个完整块",
      "  生效的规则: 1 条",
      "  两个ID都没找到的规则: 1 条",
      "  只找到一个ID的规则: 1 条",
      "  两个ID相同的规则: 1 条",
      "  没有生效的规则:",
      "    第4行 [5, 6]: 两个ID都没找到",
      "    第9行 [7, 8]: 只找到一个ID",
      "    第10行 [4, 4]: 两个ID相同",
      "  记录文件 (系统文件别删除…) 在: /run",
  };
  EXPECT_EQ(expected, run_summary_lines("game.pak", {{"ItemTable.uasset", 4}, {"Other.uasset", 0}}, rules, results,
                                        0, "/run"));
}

TEST(RunSummaryLines, ListsTheFirstTenIdleRulesAndCountsTheRest) {
  ConfigPairs rules;
  RuleResults results;
  for (std::size_t i = 1; i <= 14; ++i) {
    rules.push_back({std::to_string(i), std::to_string(100 + i), i});
    // Rule 2 is swapped in the middle of the first ten, to show that it is passed over without
    // shortening the list.
    results.push_back(i == 2 ? RuleResult::SWAPPED : RuleResult::NOTHING_FOUND);  // 13 idle
  }
  const auto lines = run_summary_lines("p.pak", {}, rules, results, 0, "/run");
  // 17 is the PAK line, three counts, the heading, ten rules, the line for the rest and the record
  // folder.
  ASSERT_EQ(17u, lines.size());
  EXPECT_EQ("  生效的规则: 1 条", lines[1]);
  EXPECT_EQ("  两个ID都没找到的规则: 13 条", lines[2]);
  EXPECT_EQ("    第1行 [1, 101]: 两个ID都没找到", lines[5]);
  // Rules 1 and 3 to 11 fill the ten places, so the last one listed is rule 11, at index 5 + 9.
  EXPECT_EQ("    第11行 [11, 111]: 两个ID都没找到", lines[14]);
  EXPECT_EQ("    另有 3 条未列出", lines[15]);
}

TEST(RunSummaryLines, NoIdleListWhenEveryRuleTookEffect) {
  const auto lines = run_summary_lines("p.pak", {{"T", 2}}, {{"1", "2", 1}}, {RuleResult::SWAPPED}, 0, "/run");
  // The first three counts appear even at 0, while the count for identical identifiers is left
  // out.
  EXPECT_EQ((std::vector<std::string>{"  写入的PAK: p.pak", "  T: 交换了 2 个完整块", "  生效的规则: 1 条",
                                      "  两个ID都没找到的规则: 0 条", "  只找到一个ID的规则: 0 条",
                                      "  记录文件 (系统文件别删除…) 在: /run"}),
            lines);
}

TEST(RunSummaryLines, CountsTheWarningsOfTheRun) {
  const auto lines = run_summary_lines("p.pak", {{"T", 2}}, {{"1", "2", 1}}, {RuleResult::SWAPPED}, 3, "/run");
  // One line more than the same run without warnings; it comes after the rule counts, at index 5.
  ASSERT_EQ(7u, lines.size());
  EXPECT_EQ("  本次运行的警告: 3 条", lines[5]);
}

// The size change that the review warned of is named again under its table.
TEST(RunSummaryLines, NamesTheSizeChangeOfATable) {
  const auto lines = run_summary_lines("p.pak", {{"T", 2, 700, 702, false}, {"U", 1, 5, 5, false}}, {{"1", "2", 1}},
                                       {RuleResult::SWAPPED}, 0, "/run");
  // Stops the test here if lines are lacking, since the range below reaches begin() + 4.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ((std::vector<std::string>{"  T: 交换了 2 个完整块", "    大小: 700 → 702 字节", "  U: 交换了 1 个完整块"}),
            std::vector<std::string>(lines.begin() + 1, lines.begin() + 4));
}
