#include "rules/rule_parser.h"

#include <string_view>

#include "console/messages.h"
#include "rules/rule_file_reader.h"
#include "rules/rule_line.h"

namespace {

constexpr std::string_view FAILURE_PREFIX = "配置文件解析错误: ";
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";  // U+FEFF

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

// Hints after the error line of a malformed line, for two slips that leave a rule looking
// right: full-width punctuation as a Chinese keyboard types it, and a byte-order mark
// that an editor put in front of the file.
void print_typo_hints(const RuleFileLine& line) {
  if (line.has_full_width_punctuation) {
    print_pink("  提示: 请使用半角逗号和方括号（, [ ]）");
  }
  if (line.stripped_begin == 0 && line.head.starts_with(BYTE_ORDER_MARK)) {
    print_pink("  提示: 文件以 BOM 开头，请存为无 BOM 的 UTF-8");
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
  const auto take_line = [&](const RuleFileLine& text_line, const ClassifiedLine& line,
                             std::string&) {
    if (line.kind == LineKind::RULE) {
      print_pink(echo_line(*line.rule));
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
  const std::size_t valid_config_count = config_pairs.size();
  return {std::move(config_pairs), valid_config_count};
}
