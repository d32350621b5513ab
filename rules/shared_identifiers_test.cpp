/*
 * Checks the warning text for identifiers that several rules name, comparing whole lines for small
 * rule sets and selected lines or fragments for long ones. A helper turns pairs of identifiers
 * into numbered rules, which go straight to the function under test, so no rule file is read.
 */
#include "rules/shared_identifiers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Rules numbered by line from 1, as a file of these lines gives them.
ConfigPairs rules(const std::vector<std::pair<std::string, std::string>>& pairs) {
  ConfigPairs out;
  for (const auto& [old_val, new_val] : pairs) {
    out.push_back({old_val, new_val, out.size() + 1});
  }
  return out;
}

// Ends each line about one identifier; the closing count line goes without it.
const std::string REWRITES = "；后面的规则会改写前面规则的配对";

}  // namespace

TEST(SharedIdentifierWarnings, OneLinePerSharedIdentifierInOrderOfFirstRule) {
  const struct {
    std::string name;
    ConfigPairs pairs;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing shared", rules({{"1", "2"}, {"3", "4"}}), {}},
      {"one rule naming one identifier twice", rules({{"7", "7"}, {"1", "2"}}), {}},
      {"new value of one, old value of the next",
       rules({{"101", "202"}, {"202", "303"}}),
       {"⚠ 202 被多条规则使用: 第1行 [101, 202]、第2行 [202, 303]" + REWRITES}},
      {"two identifiers, listed by the rule that names them first",
       rules({{"5", "6"}, {"1", "9"}, {"1", "8"}, {"50", "5"}}),
       {"⚠ 5 被多条规则使用: 第1行 [5, 6]、第4行 [50, 5]" + REWRITES,
        "⚠ 1 被多条规则使用: 第2行 [1, 9]、第3行 [1, 8]" + REWRITES}},
      {"the same rule twice shares both identifiers",
       rules({{"1", "2"}, {"1", "2"}}),
       {"⚠ 1 被多条规则使用: 第1行 [1, 2]、第2行 [1, 2]" + REWRITES,
        "⚠ 2 被多条规则使用: 第1行 [1, 2]、第2行 [1, 2]" + REWRITES}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.lines, shared_identifier_warnings(c.pairs));
  }
}

TEST(SharedIdentifierWarnings, LongListsShowTheFirstTenAndACount) {
  std::vector<std::pair<std::string, std::string>> many_identifiers;  // 12 shared: i with 100 + i
  // Identifier i is in rules 2i - 1 and 2i, so 10 is in 19 and 20; the second values occur once
  // each.
  for (int i = 1; i <= 12; ++i) {
    many_identifiers.push_back({std::to_string(i), std::to_string(100 + i)});
    many_identifiers.push_back({std::to_string(i), std::to_string(200 + i)});
  }
  const auto lines = shared_identifier_warnings(rules(many_identifiers));
  ASSERT_EQ(11u, lines.size());
  EXPECT_EQ("⚠ 1 被多条规则使用: 第1行 [1, 101]、第2行 [1, 201]" + REWRITES, lines[0]);
  // Tenth by first rule; sorted as text, 10 would come before 2.
  EXPECT_EQ("⚠ 10 被多条规则使用: 第19行 [10, 110]、第20行 [10, 210]" + REWRITES, lines[9]);
  EXPECT_EQ("⚠ 另有 2 个ID被多条规则使用，未逐一列出", lines[10]);

  std::vector<std::pair<std::string, std::string>> many_rules;  // 12 rules of identifier 9
  for (int i = 1; i <= 12; ++i) {
    // At i = 9 the rule names 9 twice but counts once, so the total is 12, not 13.
    many_rules.push_back({"9", std::to_string(i)});
  }
  const auto one = shared_identifier_warnings(rules(many_rules));
  ASSERT_EQ(1u, one.size());
  EXPECT_NE(std::string::npos, one[0].find("、第10行 [9, 10] 等共 12 条" + REWRITES)) << one[0];
  EXPECT_EQ(std::string::npos, one[0].find("第11行")) << one[0];
}
