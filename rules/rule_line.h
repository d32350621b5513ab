// The kinds of rule-file lines and the three rule shapes, shared by the parser and the
// duplicate check.
//
// A line, stripped of whitespace at both ends, is blank (nothing left), a comment (it
// starts with "#"), a rule line (one of the shapes below matches at its start; whatever
// follows the match is ignored) or malformed. The shapes, tried in this order, where a
// digit is any decimal digit (Nd) and a space any whitespace character:
//   BRACKET  "[", digits, ",", any spaces, digits, "]"
//   SPACE    digits, one or more spaces, digits
//   COMMA    digits, ",", any spaces, digits
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "rules/config_pair.h"

enum class LineKind { BLANK, COMMENT, RULE, MALFORMED };

enum class RuleShape { BRACKET, SPACE, COMMA };

// The rule that a line gives: the shape that matched, the two values, and how many bytes
// of the stripped line the shape took; whatever follows them is ignored.
struct RuleMatch {
  RuleShape shape;
  ConfigPair pair;
  std::size_t length = 0;
};

// One classified line.
struct ClassifiedLine {
  LineKind kind;
  std::string_view stripped;      // the line without whitespace at either end
  std::optional<RuleMatch> rule;  // present exactly for RULE
};

// Classifies `line`, well-formed UTF-8 without its line break. `stripped` views `line`.
ClassifiedLine classify_rule_line(std::string_view line);

// Tries the three shapes in order at the start of `stripped`; the first match's rule.
std::optional<RuleMatch> match_rule_shapes(std::string_view stripped);

// Whether `rest`, what follows `rule` in its stripped line, makes the line say more than
// the rule: before any "#" it holds a digit (a decimal one, or one such as "²", "①" or
// "〇"), or, right after a shape that ends in the new value's digits, a letter that
// would have gone on with that number ("3O443", "0x1F"). Separators, brackets,
// whitespace, words set apart by a space and a comment say nothing more.
bool rule_line_says_more(const RuleMatch& rule, std::string_view rest);

// Whether `start`, the first part of a stripped line, decides what match_rule_shapes
// gives for the whole line: false when a shape tried before the outcome reads up to the
// end of `start` (a run of digits or whitespace that may go on), true otherwise, since a
// shape stops at the first character that does not fit it. The digits are passed over,
// not collected: a start of many megabytes of digits takes no memory of its own.
bool rule_shapes_decided_at_start(std::string_view start);
