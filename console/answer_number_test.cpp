/*
 * Runs one table of typed answers through parse_answer_number and compares each result with the
 * expected number or with a refusal.
 */
#include "console/answer_number.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

TEST(ParseAnswerNumber, AcceptedAndRefusedAnswers) {
  // Each end of the range is reached in two ways: 9223372036854775807 fits exactly, while
  // 99999999999999999999999 lies beyond it and must come back clamped to the same MAX; MIN
  // likewise.
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::string answer;
    // Written {} when the answer must be refused. That differs from 0, so "00" and "-0" have to
    // yield a number while "" and "-" yield none.
    std::optional<std::int64_t> number;
  } cases[] = {
      {"2", 2},
      {" 2 ", 2},
      {"\t2\r", 2},
      {"\xEF\xBC\x92", 2},                         // fullwidth two
      {"\xE3\x80\x80" "3\xE3\x80\x80", 3},         // ideographic spaces around
      {"\xD9\xA1\xD9\xA2", 12},                    // Arabic-Indic one two
      {"1\xEF\xBC\x90", 10},                       // ASCII and fullwidth mixed
      {"00", 0},
      {"+0", 0},
      {"-0", 0},
      {"-1", -1},
      {"+7", 7},
      {"007", 7},
      {"1_0", 10},
      {"1_000_000", 1000000},
      {"9223372036854775807", MAX},
      {"99999999999999999999999", MAX},
      {"-9223372036854775808", MIN},
      {"-99999999999999999999999", MIN},
      {"1__0", {}},
      {"_1", {}},
      {"1_", {}},
      {"+_1", {}},
      {"", {}},
      {"   ", {}},
      {"+", {}},
      {"-", {}},
      {"+-1", {}},
      {"- 1", {}},
      {"1 0", {}},
      {"abc", {}},
      {"1.0", {}},
      {"1.", {}},
      {"0x10", {}},
      {"\xC2\xB2", {}},                            // superscript two is no decimal digit
      {"\xE2\x80\x8B" "1", {}},                    // zero-width space is no whitespace
      {"1\xFF", {}},                               // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(c.number, parse_answer_number(c.answer));
  }
}
