#include "rules/rule_line.h"

#include <string>

#include "console/unicode_text.h"

namespace {

// Reads the run of decimal digits at `pos` into `value` as canonical decimal text (ASCII,
// no leading zeros, "0" for zero) and moves `pos` past it. False when no digit is there.
bool read_digits(std::string_view text, std::size_t& pos, std::string& value) {
  value.clear();
  bool any = false;
  while (pos < text.size()) {
    std::size_t next = pos;
    const auto digit = decimal_digit_value(next_code_point(text, next));
    if (!digit) {
      break;
    }
    any = true;
    if (*digit != 0 || !value.empty()) {
      value.push_back(static_cast<char>('0' + *digit));
    }
    pos = next;
  }
  if (any && value.empty()) {
    value.push_back('0');
  }
  return any;
}

// Moves `pos` past the whitespace at it; the number of characters skipped.
std::size_t skip_whitespace(std::string_view text, std::size_t& pos) {
  std::size_t count = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_whitespace(next_code_point(text, next))) {
      break;
    }
    pos = next;
    ++count;
  }
  return count;
}

bool read_char(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

std::optional<ConfigPair> match_bracket(std::string_view text) {
  std::size_t pos = 0;
  ConfigPair pair;
  if (read_char(text, pos, '[') && read_digits(text, pos, pair.old_val) &&
      read_char(text, pos, ',')) {
    skip_whitespace(text, pos);
    if (read_digits(text, pos, pair.new_val) && read_char(text, pos, ']')) {
      return pair;
    }
  }
  return std::nullopt;
}

std::optional<ConfigPair> match_space(std::string_view text) {
  std::size_t pos = 0;
  ConfigPair pair;
  if (read_digits(text, pos, pair.old_val) && skip_whitespace(text, pos) > 0 &&
      read_digits(text, pos, pair.new_val)) {
    return pair;
  }
  return std::nullopt;
}

std::optional<ConfigPair> match_comma(std::string_view text) {
  std::size_t pos = 0;
  ConfigPair pair;
  if (read_digits(text, pos, pair.old_val) && read_char(text, pos, ',')) {
    skip_whitespace(text, pos);
    if (read_digits(text, pos, pair.new_val)) {
      return pair;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<RuleMatch> match_rule_shapes(std::string_view stripped) {
  if (auto pair = match_bracket(stripped)) {
    return RuleMatch{RuleShape::BRACKET, std::move(*pair)};
  }
  if (auto pair = match_space(stripped)) {
    return RuleMatch{RuleShape::SPACE, std::move(*pair)};
  }
  if (auto pair = match_comma(stripped)) {
    return RuleMatch{RuleShape::COMMA, std::move(*pair)};
  }
  return std::nullopt;
}

ClassifiedLine classify_rule_line(std::string_view line) {
  const std::string_view stripped = strip_whitespace(line);
  if (stripped.empty()) {
    return {LineKind::BLANK, stripped, std::nullopt};
  }
  if (stripped.front() == '#') {
    return {LineKind::COMMENT, stripped, std::nullopt};
  }
  auto rule = match_rule_shapes(stripped);
  const LineKind kind = rule ? LineKind::RULE : LineKind::MALFORMED;
  return {kind, stripped, std::move(rule)};
}
