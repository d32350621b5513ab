#include "rules/rule_line.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "console/unicode_text.h"

namespace {

// A position in the text a shape is tried on, and whether a test looked for a character
// beyond the text's end: then more text could have changed the outcome.
struct Cursor {
  std::string_view text;
  bool keep_digits = true;  // false: digit runs are passed over, not collected
  std::size_t pos = 0;
  bool reached_end = false;

  bool at_end() {
    reached_end = reached_end || pos >= text.size();
    return pos >= text.size();
  }
};

// Reads the run of decimal digits at the cursor into `value` as canonical decimal text
// (ASCII, no leading zeros, "0" for zero; left empty when the cursor keeps no digits) and
// moves past it. False when no digit is there.
bool read_digits(Cursor& at, std::string& value) {
  value.clear();
  bool any = false;
  while (!at.at_end()) {
    std::size_t next = at.pos;
    const auto digit = decimal_digit_value(next_code_point(at.text, next));
    if (!digit) {
      break;
    }
    any = true;
    if (at.keep_digits && (*digit != 0 || !value.empty())) {
      value.push_back(static_cast<char>('0' + *digit));
    }
    at.pos = next;
  }
  if (any && at.keep_digits && value.empty()) {
    value.push_back('0');
  }
  return any;
}

// Moves the cursor past the whitespace at it; the number of characters skipped.
std::size_t skip_whitespace(Cursor& at) {
  std::size_t count = 0;
  while (!at.at_end()) {
    std::size_t next = at.pos;
    if (!is_whitespace(next_code_point(at.text, next))) {
      break;
    }
    at.pos = next;
    ++count;
  }
  return count;
}

bool read_char(Cursor& at, char c) {
  if (!at.at_end() && at.text[at.pos] == c) {
    ++at.pos;
    return true;
  }
  return false;
}

std::optional<ConfigPair> match_bracket(Cursor& at) {
  ConfigPair pair;
  if (read_char(at, '[') && read_digits(at, pair.old_val) && read_char(at, ',')) {
    skip_whitespace(at);
    if (read_digits(at, pair.new_val) && read_char(at, ']')) {
      return pair;
    }
  }
  return std::nullopt;
}

std::optional<ConfigPair> match_space(Cursor& at) {
  ConfigPair pair;
  if (read_digits(at, pair.old_val) && skip_whitespace(at) > 0 && read_digits(at, pair.new_val)) {
    return pair;
  }
  return std::nullopt;
}

std::optional<ConfigPair> match_comma(Cursor& at) {
  ConfigPair pair;
  if (read_digits(at, pair.old_val) && read_char(at, ',')) {
    skip_whitespace(at);
    if (read_digits(at, pair.new_val)) {
      return pair;
    }
  }
  return std::nullopt;
}

// Characters read as digits that are no decimal digits: superscripts and subscripts,
// fractions, Roman numerals, circled and parenthesised numbers, the ideographic zero and
// the Hangzhou numerals, as a keyboard's symbol page or an input method offers them.
constexpr struct {
  char32_t first;
  char32_t last;
} DIGIT_LIKE[] = {{0x00B2, 0x00B3}, {0x00B9, 0x00B9}, {0x00BC, 0x00BE}, {0x2070, 0x2070},
                  {0x2074, 0x2079}, {0x2080, 0x2089}, {0x2150, 0x2189}, {0x2460, 0x249B},
                  {0x24EA, 0x24FF}, {0x2776, 0x2793}, {0x3007, 0x3007}, {0x3021, 0x3029},
                  {0x3038, 0x303A}, {0x3251, 0x325F}, {0x3280, 0x3289}, {0x32B1, 0x32BF}};

bool is_digit_like(char32_t c) {
  return decimal_digit_value(c).has_value() ||
         std::any_of(std::begin(DIGIT_LIKE), std::end(DIGIT_LIKE),
                     [c](const auto& run) { return c >= run.first && c <= run.last; });
}

// A letter that a slip of the finger puts into a number: Latin (ASCII, accented and
// fullwidth), Greek and Cyrillic, whose O, B, l and I look like digits.
bool is_letter_in_number(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
         (c >= 0x00C0 && c <= 0x024F && c != 0x00D7 && c != 0x00F7) ||
         (c >= 0x0370 && c <= 0x04FF) || (c >= 0xFF21 && c <= 0xFF3A) ||
         (c >= 0xFF41 && c <= 0xFF5A);
}

// The three shapes in the order they are tried.
constexpr struct {
  RuleShape shape;
  std::optional<ConfigPair> (*match)(Cursor&);
} SHAPES[] = {{RuleShape::BRACKET, match_bracket},
              {RuleShape::SPACE, match_space},
              {RuleShape::COMMA, match_comma}};

}  // namespace

bool rule_shapes_decided_at_start(std::string_view start) {
  for (const auto& shape : SHAPES) {
    Cursor at{start, false};
    const bool matched = shape.match(at).has_value();
    if (at.reached_end) {
      return false;
    }
    if (matched) {
      return true;
    }
  }
  return true;
}

std::optional<RuleMatch> match_rule_shapes(std::string_view stripped) {
  for (const auto& shape : SHAPES) {
    Cursor at{stripped};
    if (auto pair = shape.match(at)) {
      return RuleMatch{shape.shape, std::move(*pair), at.pos};
    }
  }
  return std::nullopt;
}

bool rule_line_says_more(const RuleMatch& rule, std::string_view rest) {
  for (std::size_t pos = 0; pos < rest.size() && rest[pos] != '#';) {
    const bool first = pos == 0;
    const char32_t c = next_code_point(rest, pos);
    if (is_digit_like(c) || (first && rule.shape != RuleShape::BRACKET && is_letter_in_number(c))) {
      return true;
    }
  }
  return false;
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
