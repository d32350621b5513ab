#include "rules/rule_parser.h"

#include <vector>

#include "console/messages.h"
#include "console/unicode_text.h"
#include "console/visible_text.h"
#include "rules/rule_line.h"
#include "workspace/file_io.h"
#include "workspace/folders.h"

namespace {

constexpr std::string_view FAILURE_PREFIX = "配置文件解析错误: ";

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

}  // namespace

std::pair<std::optional<ConfigPairs>, std::size_t> parse_config_file(
    const std::string& config_path) {
  std::string why;
  const auto bytes = read_file_bytes(config_path, why);
  if (!bytes) {
    print_error(std::string(FAILURE_PREFIX) + why);
    return {std::nullopt, 0};
  }
  // The whole file is checked before any line is used: a fault anywhere discards all of it.
  if (const auto fault = find_utf8_fault(*bytes)) {
    print_error(std::string(FAILURE_PREFIX) +
                describe_path_failure(describe_utf8_fault(*fault), config_path));
    return {std::nullopt, 0};
  }
  // The lines are taken one by one; the list of rules is sized once, by the number of
  // lines, so that it never holds spare room for as many again.
  std::size_t line_count = 0;
  for (std::size_t pos = 0; next_line(*bytes, pos);) {
    ++line_count;
  }
  ConfigPairs config_pairs;
  config_pairs.reserve(line_count);
  std::size_t line_num = 0;
  std::size_t pos = 0;
  while (const auto text_line = next_line(*bytes, pos)) {
    ++line_num;
    ClassifiedLine line = classify_rule_line(text_line->content);
    if (line.kind == LineKind::RULE) {
      print_pink(echo_line(*line.rule));
      line.rule->pair.line_num = line_num;
      config_pairs.push_back(std::move(line.rule->pair));
    } else if (line.kind == LineKind::MALFORMED) {
      print_error("第 " + std::to_string(line_num) + " 行格式错误: " + visible_text(line.stripped));
    }
  }
  const std::size_t valid_config_count = config_pairs.size();
  return {std::move(config_pairs), valid_config_count};
}
