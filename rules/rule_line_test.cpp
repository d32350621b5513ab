/*
 * Checks how single lines of rule text are classified, which values come out of them, and how many
 * bytes the matched shape takes. The tests are tables of literal lines run through
 * classify_rule_line, so matching is exercised by way of whitespace stripping and not on its own.
 * The says-more test then cuts the stripped line at the rule's length and hands the remainder to
 * rule_line_says_more, the same split the parser makes. Results hold views into the input, so the
 * line's string has to outlive them.
 */
#include "rules/rule_line.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// U+3000, three bytes in UTF-8. Being a view, it is wrapped in std::string before it is joined
// with + in the tables.
constexpr std::string_view IDEOGRAPHIC_SPACE = "\xE3\x80\x80";

// Maps ASCII digits to U+FF10 through U+FF19, whose UTF-8 forms share the first two bytes EF BC
// and end in 0x90 plus the digit: '3' becomes EF BC 93. The input must hold only '0' to '9', as
// other characters would give unrelated or invalid bytes.
std::string fullwidth(std::string_view ascii_digits) {
  std::string out;
  for (char d : ascii_digits) {
    out += "\xEF\xBC";
    out += static_cast<char>(0x90 + (d - '0'));
  }
  return out;
}

}  // namespace

// Several rows pin the order of the shapes. "12 34,56" fails BRACKET at its first character and is
// taken by SPACE as 12 and 34 before COMMA is tried, while "12,34 56" fails SPACE at the comma and
// falls to COMMA.
TEST(ClassifyRuleLine, KindsShapesAndValues) {
  using K = LineKind;
  using S = RuleShape;
  const struct {
    std::string line;
    LineKind kind;
    // Rows of other kinds leave this {}, which equals BRACKET, so it must not be compared for
    // them.
    RuleShape shape;  // RULE only
    std::string old_val;
    std::string new_val;
  } cases[] = {
      {"[101, 202],", K::RULE, S::BRACKET, "101", "202"},
      {"   [12,34]    # note", K::RULE, S::BRACKET, "12", "34"},
      {"[1,\t 2],# trailing comment", K::RULE, S::BRACKET, "1", "2"},
      {"[1, 2] anything at all", K::RULE, S::BRACKET, "1", "2"},
      {"101 202", K::RULE, S::SPACE, "101", "202"},
      {"101\t202", K::RULE, S::SPACE, "101", "202"},
      {"1 2 3", K::RULE, S::SPACE, "1", "2"},
      {"101,202,303", K::RULE, S::COMMA, "101", "202"},
      {"12 34,56", K::RULE, S::SPACE, "12", "34"},
      {"12,34 56", K::RULE, S::COMMA, "12", "34"},
      {"12,   34", K::RULE, S::COMMA, "12", "34"},
      {"[007,12]", K::RULE, S::BRACKET, "7", "12"},
      {"[007, 0010]", K::RULE, S::BRACKET, "7", "10"},
      {"000 0", K::RULE, S::SPACE, "0", "0"},
      {"12345678901234567890123 00098765432109876543210", K::RULE, S::SPACE,
       "12345678901234567890123", "98765432109876543210"},
      {"[" + fullwidth("123") + "," + std::string(IDEOGRAPHIC_SPACE) + fullwidth("456") + "]", K::RULE,
       S::BRACKET, "123", "456"},
      {"\xD9\xA1" + std::string(IDEOGRAPHIC_SPACE) + "\xE0\xA5\xA8", K::RULE, S::SPACE, "1", "2"},
      {"1\xC2\xA0" "2", K::RULE, S::SPACE, "1", "2"},  // no-break space
      {"", K::BLANK, {}, "", ""},
      {" \t" + std::string(IDEOGRAPHIC_SPACE) + " ", K::BLANK, {}, "", ""},
      {"# [1, 2]", K::COMMENT, {}, "", ""},
      {"    # [1, 2]", K::COMMENT, {}, "", ""},
      {"#", K::COMMENT, {}, "", ""},
      {"[ 12, 34]", K::MALFORMED, {}, "", ""},
      {"[12 ,34]", K::MALFORMED, {}, "", ""},
      {"[1,2", K::MALFORMED, {}, "", ""},
      {"12 ,34", K::MALFORMED, {}, "", ""},
      {"101", K::MALFORMED, {}, "", ""},
      {"101,", K::MALFORMED, {}, "", ""},
      {"rules = [", K::MALFORMED, {}, "", ""},
      {"101;202", K::MALFORMED, {}, "", ""},
      {"x 1 2", K::MALFORMED, {}, "", ""},
      {"-1 2", K::MALFORMED, {}, "", ""},
      {"1\xE2\x80\x8B" "2", K::MALFORMED, {}, "", ""},  // zero-width space is no whitespace
      {"\xC2\xB9 2", K::MALFORMED, {}, "", ""},         // superscript one is no decimal digit
      {"\xEF\xBB\xBF" "1 2", K::MALFORMED, {}, "", ""},  // byte-order mark in front
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ClassifiedLine line = classify_rule_line(c.line);
    EXPECT_EQ(c.kind, line.kind);
    // Ends the test on a mismatch; the values below are compared only where a rule exists.
    ASSERT_EQ(c.kind == K::RULE, line.rule.has_value());
    if (line.rule) {
      EXPECT_EQ(c.shape, line.rule->shape);
      EXPECT_EQ(c.old_val, line.rule->pair.old_val);
      EXPECT_EQ(c.new_val, line.rule->pair.new_val);
    }
  }
}

TEST(ClassifyRuleLine, StrippedTextViewsTheLine) {
  // A named string, since a view into a temporary would dangle by the time it is compared.
  const std::string line = "\xE3\x80\x80 [1, 2] tail \t";
  const ClassifiedLine classified = classify_rule_line(line);
  EXPECT_EQ("[1, 2] tail", classified.stripped);
}

// What follows a rule in its line is ignored; it says more than the rule when it would
// have gone on with a number, or holds another one before any comment.
TEST(RuleLineSaysMore, TextAfterTheRule) {
  const struct {
    std::string line;
    bool says_more;
  } cases[] = {
      // Nothing more: nothing, separators, brackets, whitespace, words set apart, comments.
      {"101 202", false},
      {"[101, 202],", false},
      {"[101, 202], # 303 换 404", false},
      {"101 202 # 2024-01-01", false},
      {"101 202#303", false},
      {"101,202,", false},
      {"101 202；", false},
      {"101 202 trailing words", false},
      {"[101, 202]abc", false},  // the bracket ends the number
      {"101 202)]", false},
      {"101 202.", false},
      {"101 202号", false},  // a CJK character is no slip inside a number
      // More: a letter going on with the second number, or another number.
      {"38509090 3O443", true},
      {"86397250 280340O", true},
      {"101 0x1F", true},
      {"101,202abc", true},
      {"101 202Ｏ", true},  // fullwidth O
      {"101 202О", true},   // Cyrillic O
      {"101 202 303", true},
      {"101,202,303", true},
      {"12 34,56", true},
      {"[1, 2], [3, 4]", true},
      {"[1, 2] 3 # four", true},
      {"101 2.02", true},
      {"101 202²", true},
      {"101 202 ①", true},
      {"101 202〇", true},
      {"101 202 ３", true},  // fullwidth three
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ClassifiedLine line = classify_rule_line(c.line);
    ASSERT_TRUE(line.rule.has_value());
    // The length counts bytes of the stripped line, not of the original. For "38509090 3O443" the
    // rule ends after the 3, so the rest is "O443" and its leading letter decides.
    EXPECT_EQ(c.says_more,
              rule_line_says_more(*line.rule, line.stripped.substr(line.rule->length)));
  }
}

// The fullwidth row shows that the length is in bytes: five characters of three bytes make 15, and
// the cut falls just before the "x".
TEST(ClassifyRuleLine, RuleLengthIsWhereTheShapeStopped) {
  const struct {
    std::string line;
    std::string_view taken;
  } cases[] = {{"[1, 2], # x", "[1, 2]"},
               {"1 2 3", "1 2"},
               {"1,\t2,3", "1,\t2"},
               {"１２　３４x", "１２　３４"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ClassifiedLine line = classify_rule_line(c.line);
    ASSERT_TRUE(line.rule.has_value());
    EXPECT_EQ(c.taken, line.stripped.substr(0, line.rule->length));
  }
}
