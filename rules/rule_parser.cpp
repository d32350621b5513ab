#include "rules/rule_parser.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "console/messages.h"
#include "console/unicode_text.h"
#include "console/visible_text.h"
#include "rules/rule_file_reader.h"
#include "rules/rule_line.h"

namespace {

constexpr std::string_view FAILURE_PREFIX = "配置文件解析错误: ";
// What a Chinese keyboard types between two numbers where a rule wants "," or a space.
constexpr char32_t FULL_WIDTH_SEPARATORS[] = {U'；', U'、', U'：'};

// The echo line of a rule: the layout follows the shape, the values are canonical.
std::string echo_line(const RuleMatch& rule) {
  const ConfigPair& pair = rule.pair;
  std::string line = "      解析配置: ";
  switch (rule.shape) {
    case RuleShape::BRACKET:
      line += "[" + pair.old_val + ", " + pair.new_val + "]";
      break;
    case RuleShape::SPACE:
      line += pair.old_val + " " + pair.new_val;
      break;
    case RuleShape::COMMA:
      line += pair.old_val + "," + pair.new_val;
      break;
  }
  return line;
}

// How many characters of the text after a rule its warning shows, and how many such
// warnings a parse gives one by one before it counts the rest in one.
constexpr std::size_t SHOWN_REST_CHARACTERS = 10;
constexpr std::size_t LISTED_WARNINGS = 10;

// The warning of a rule line that says more than its rule, or nothing when it does not.
// `rest` is the rest of the line's head; of a line longer than its head, the part not
// read may hold anything but after a comment.
std::optional<std::string> more_than_the_rule(const RuleFileLine& line, const RuleMatch& rule) {
  const std::string_view rest = line.head.substr(rule.length);
  if (!rule_line_says_more(rule, rest) &&
      !(line.is_cut() && rest.find('#') == std::string_view::npos)) {
    return std::nullopt;
  }
  const std::string_view ignored = strip_whitespace(rest);
  std::size_t cut = 0;
  for (std::size_t count = 0; cut < ignored.size() && count < SHOWN_REST_CHARACTERS; ++count) {
    next_code_point(ignored, cut);
  }
  const bool whole = cut == ignored.size() && !line.is_cut();
  return "⚠ 第" + std::to_string(line.number) + "行的“" + visible_text(ignored.substr(0, cut)) +
         (whole ? "" : "…") + "”被忽略，读作 [" + rule.pair.old_val + ", " + rule.pair.new_val +
         "]";
}

// True when `text` holds a digit, then `separator` (whitespace around it allowed), then
// a digit: two numbers joined by it.
bool joins_numbers_with(std::string_view text, char32_t separator) {
  enum { BEFORE, AFTER_DIGIT, AFTER_SEPARATOR } state = BEFORE;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    if (decimal_digit_value(c)) {
      if (state == AFTER_SEPARATOR) {
        return true;
      }
      state = AFTER_DIGIT;
    } else if (c == separator && state == AFTER_DIGIT) {
      state = AFTER_SEPARATOR;
    } else if (!is_whitespace(c)) {
      state = BEFORE;
    }
  }
  return false;
}

// A Latin letter, half- or full-width: what a phone's keyboard may put into a number.
bool is_latin_letter(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'Ａ' && c <= U'Ｚ') ||
         (c >= U'ａ' && c <= U'ｚ');
}

// Letters that look like a digit: O for 0, I and l for 1.
bool looks_like_digit(char32_t c) { return c == U'O' || c == U'o' || c == U'I' || c == U'l'; }

// The numbers of a stripped line and the first letter inside one. A number is a run of
// digits; a letter between two digits ("1O1") stays inside it, and so does a letter that
// looks like a digit at either end of one ("1O", "l01").
struct NumbersOfLine {
  std::size_t count = 0;
  std::string_view letter;  // empty when no number holds a letter
};

NumbersOfLine numbers_of_line(std::string_view text) {
  // One character of look-ahead: a line is read once, without a copy of its characters.
  struct Char {
    char32_t c = 0;
    std::string_view bytes;
    bool digit = false;
  };
  std::size_t pos = 0;
  const auto next = [&] {
    Char read;
    if (pos < text.size()) {
      const std::size_t start = pos;
      read.c = next_code_point(text, pos);
      read.bytes = text.substr(start, pos - start);
      read.digit = decimal_digit_value(read.c).has_value();
    }
    return read;
  };
  NumbersOfLine found;
  bool in_number = false;
  bool digit_before = false;
  for (Char current = next(), after = next(); !current.bytes.empty(); current = after, after = next()) {
    bool inside = false;
    if (is_latin_letter(current.c)) {
      inside = (digit_before && after.digit) || (looks_like_digit(current.c) && (digit_before || after.digit));
      if (inside && found.letter.empty()) {
        found.letter = current.bytes;
      }
    }
    if (current.digit || inside) {
      found.count += in_number ? 0 : 1;
      in_number = true;
    } else {
      in_number = false;
    }
    digit_before = current.digit;
  }
  return found;
}

// Hints after the error line of a malformed line, for slips that leave a rule looking
// right: full-width punctuation as a Chinese keyboard types it, a letter inside a number
// (O for 0) and more numbers than a rule's two.
void print_typo_hints(const RuleFileLine& line) {
  if (line.has_full_width_punctuation) {
    print_pink("  提示: 请使用半角逗号和方括号（, [ ]）");
  }
  if (std::any_of(std::begin(FULL_WIDTH_SEPARATORS), std::end(FULL_WIDTH_SEPARATORS),
                  [&](char32_t separator) { return joins_numbers_with(line.head, separator); })) {
    print_pink("  提示: 两个ID之间请用半角逗号或空格");
  }
  const NumbersOfLine numbers = numbers_of_line(line.head);
  if (!numbers.letter.empty()) {
    print_pink("  提示: 数字里有字母“" + std::string(numbers.letter) + "”，ID只能是数字");
  }
  if (numbers.count > 2) {
    print_pink("  提示: 这行不止两个数字，一条规则只写两个ID");
  }
}

}  // namespace

std::pair<std::optional<ConfigPairs>, std::size_t> parse_config_file(const std::string& config_path) {
  SkippedLines skipped;
  return parse_config_file(config_path, skipped);
}

std::pair<std::optional<ConfigPairs>, std::size_t> parse_config_file(const std::string& config_path,
                                                                     SkippedLines& skipped) {
  skipped = SkippedLines{};
  // A first reading checks the whole file, so that a fault anywhere discards all of it
  // before any line is shown, and counts the rules: the list is sized once and never
  // holds spare room for as many again.
  std::string why;
  std::size_t rule_count = 0;
  const auto count_rules = [&](const RuleFileLine&, const ClassifiedLine& line, std::string&) {
    rule_count += line.kind == LineKind::RULE ? 1 : 0;
    return true;
  };
  if (!for_each_rule_line(config_path, count_rules, why)) {
    print_error(std::string(FAILURE_PREFIX) + why);
    return {std::nullopt, 0};
  }
  ConfigPairs config_pairs;
  config_pairs.reserve(rule_count);
  std::size_t lines_saying_more = 0;
  const auto take_line = [&](const RuleFileLine& text_line, const ClassifiedLine& line,
                             std::string&) {
    if (text_line.after_byte_order_mark) {
      print_pink("  提示: 已跳过文件开头的 BOM");
    }
    if (line.kind == LineKind::RULE) {
      print_pink(echo_line(*line.rule));
      if (const auto warning = more_than_the_rule(text_line, *line.rule);
          warning && ++lines_saying_more <= LISTED_WARNINGS) {
        print_warning(*warning);
      }
      config_pairs.push_back(line.rule->pair);
      config_pairs.back().line_num = text_line.number;
    } else if (line.kind == LineKind::MALFORMED) {
      print_error("第 " + std::to_string(text_line.number) + " 行格式错误: " + shown_line_text(text_line));
      print_typo_hints(text_line);
      if (++skipped.count <= SKIPPED_LINES_KEPT) {
        skipped.first_numbers.push_back(text_line.number);
      }
    }
    return true;
  };
  // The file may have changed since the first reading: a fault now still discards it all.
  if (!for_each_rule_line(config_path, take_line, why)) {
    print_error(std::string(FAILURE_PREFIX) + why);
    skipped = SkippedLines{};
    return {std::nullopt, 0};
  }
  if (lines_saying_more > LISTED_WARNINGS) {
    print_warning("⚠ 另有 " + std::to_string(lines_saying_more - LISTED_WARNINGS) +
                  " 行规则后的内容被忽略，未逐行列出");
  }
  const std::size_t valid_config_count = config_pairs.size();
  return {std::move(config_pairs), valid_config_count};
}
