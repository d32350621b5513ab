#include "rules/duplicate_check.h"

#include <unistd.h>

#include <unordered_set>
#include <vector>

#include "console/errors.h"
#include "console/messages.h"
#include "console/unicode_text.h"
#include "console/visible_text.h"
#include "rules/rule_line.h"
#include "workspace/folders.h"
#include "workspace/paths.h"

namespace {

constexpr std::string_view FAILURE_PREFIX = "检测重复配置时出错: ";
constexpr std::string_view INPUT_ERROR_PREFIX = "输入错误: ";
constexpr std::string_view CANCELLED = "用户取消操作";
constexpr std::string_view CHANGED_MEANWHILE = "配置文件在等待选择时已被修改，未删除任何行";

// One line of the rule file with its number (from 1).
struct NumberedLine {
  std::size_t line_num;
  TextLine text;
};

// A rule line with the new value it gives.
struct RuleEntry {
  NumberedLine line;
  std::string new_val;
};

struct Classification {
  std::vector<NumberedLine> other_lines;   // blank, comment and malformed lines
  std::vector<NumberedLine> config_lines;  // rule lines giving a new value first
  std::vector<RuleEntry> duplicate_lines;  // rule lines repeating an earlier new value
};

// Sorts the lines of `text` (well-formed UTF-8), reporting each duplicate as it is found.
Classification classify_lines(std::string_view text) {
  Classification result;
  const std::vector<TextLine> text_lines = split_lines(text);
  std::unordered_set<std::string> used_new_values;
  used_new_values.reserve(text_lines.size());
  std::size_t line_num = 0;
  for (const TextLine& text_line : text_lines) {
    ++line_num;
    const NumberedLine line{line_num, text_line};
    ClassifiedLine classified = classify_rule_line(text_line.content);
    if (classified.kind != LineKind::RULE) {
      result.other_lines.push_back(line);
      continue;
    }
    std::string& new_val = classified.rule->pair.new_val;
    if (used_new_values.count(new_val) != 0) {
      print_error("第 " + std::to_string(line_num) + " 行发现重复的新值: " + new_val);
      result.duplicate_lines.push_back({line, std::move(new_val)});
    } else {
      used_new_values.insert(std::move(new_val));
      result.config_lines.push_back(line);
    }
  }
  return result;
}

enum class Choice { REMOVE, KEEP, CANCEL };

// Shows the menu's prompt until the answer is 1, 2 or 3. When standard input has ended
// and is no terminal, no answer can come any more: that cancels.
Choice ask_choice(bool input_is_terminal) {
  for (;;) {
    std::string answer;
    try {
      answer = pink_input("请选择 (1-3): ");
    } catch (const EndOfInput& e) {
      print_error(std::string(INPUT_ERROR_PREFIX) + e.what());
      if (!input_is_terminal) {
        return Choice::CANCEL;
      }
      continue;  // a terminal gives more input after an end-of-input key
    }
    if (const auto fault = find_utf8_fault(answer)) {
      print_error(std::string(INPUT_ERROR_PREFIX) + describe_utf8_fault(*fault));
      continue;
    }
    const std::string_view choice = strip_whitespace(answer);
    if (choice == "1") {
      return Choice::REMOVE;
    }
    if (choice == "2") {
      return Choice::KEEP;
    }
    if (choice == "3") {
      return Choice::CANCEL;
    }
    print_error("无效选择，请输入 1, 2 或 3");
  }
}

// The rewritten file: the other lines, then the surviving rule lines, each with an LF
// where it had a break of any kind. A line that had none (the file's last) gets one when
// another line follows it.
std::string rewritten_text(const Classification& lines, std::size_t size_hint) {
  std::string text;
  text.reserve(size_hint + 1);
  const auto append = [&text](const NumberedLine& line) {
    if (!text.empty() && text.back() != '\n') {
      text.push_back('\n');
    }
    text.append(line.text.content);
    if (line.text.has_break) {
      text.push_back('\n');
    }
  };
  for (const NumberedLine& line : lines.other_lines) {
    append(line);
  }
  for (const NumberedLine& line : lines.config_lines) {
    append(line);
  }
  return text;
}

}  // namespace

std::optional<std::string> check_and_remove_duplicate_configs(const std::string& config_path) {
  return check_and_remove_duplicate_configs(config_path, ::isatty(STDIN_FILENO) == 1);
}

std::optional<std::string> check_and_remove_duplicate_configs(const std::string& config_path,
                                                              bool input_is_terminal,
                                                              FileWriter write_rule_file) {
  print_pink("检测配置文件中的重复值...");
  std::string why;
  const auto bytes = read_file_bytes(config_path, why);
  if (!bytes) {
    print_error(std::string(FAILURE_PREFIX) + why);
    return config_path;
  }
  if (const auto fault = find_utf8_fault(*bytes)) {
    print_error(std::string(FAILURE_PREFIX) +
                describe_path_failure(describe_utf8_fault(*fault), config_path));
    return config_path;
  }

  const Classification lines = classify_lines(*bytes);
  if (lines.duplicate_lines.empty()) {
    print_success("配置文件中没有发现重复的值");
    return config_path;
  }

  print_pink("发现以下重复的配置行:");
  for (const RuleEntry& entry : lines.duplicate_lines) {
    print_error("  第 " + std::to_string(entry.line.line_num) +
                " 行: " + visible_text(strip_whitespace(entry.line.text.content)));
  }
  print_pink("是否删除重复的配置行？");
  print_pink("1. 删除重复行");
  print_pink("2. 保留所有行（不推荐）");
  print_pink("3. 取消操作");
  switch (ask_choice(input_is_terminal)) {
    case Choice::REMOVE:
      break;
    case Choice::KEEP:
      print_pink("保留所有重复行，继续处理");
      return config_path;
    case Choice::CANCEL:
      print_pink(CANCELLED);
      return std::nullopt;
  }

  // The rewrite is made from the bytes read before the menu: edits made while it waited
  // would be lost, so a file that no longer holds them is left as it is now.
  const std::optional<FileMatch> match = compare_file(config_path, *bytes, why);
  if (!match) {
    print_error(std::string(FAILURE_PREFIX) + why);
    return config_path;
  }
  if (*match != FileMatch::SAME) {
    print_error(CHANGED_MEANWHILE);
    return std::nullopt;
  }

  const std::string backup_path = config_path + ".backup";
  if (!copy_file_with_metadata(config_path, backup_path, why)) {
    print_error(std::string(FAILURE_PREFIX) + why);
    return config_path;
  }
  print_success("已创建备份文件: " + visible_text(base_name(backup_path)));

  if (!write_rule_file(config_path, rewritten_text(lines, bytes->size()), why)) {
    print_error(std::string(FAILURE_PREFIX) + why);
    return config_path;
  }
  print_success("已删除 " + std::to_string(lines.duplicate_lines.size()) + " 个重复配置");
  print_success("配置文件已更新");
  return config_path;
}
