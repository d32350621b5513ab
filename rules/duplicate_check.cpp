#include "rules/duplicate_check.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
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

// A rule line that repeats an earlier line's new value.
struct DuplicateLine {
  std::size_t line_num;       // from 1
  std::string_view content;   // without its line break
};

// What a line is for the rewrite.
enum class LineRole : std::uint8_t { OTHER, RULE, DUPLICATE };

struct Classification {
  std::vector<LineRole> roles;                 // one a line, in file order
  std::vector<DuplicateLine> duplicate_lines;  // in file order
};

// The set of new values seen so far. Each text is kept once, in one string, and the
// table holds only numbers: a rule file of many millions of rules stays small.
class ValueSet {
 public:
  // Adds `value`; false when it was there already.
  bool insert(std::string_view value) {
    if (4 * (ends_.size() + 1) > 3 * slots_.size()) {
      grow();
    }
    const std::size_t slot = slot_of(value);
    if (slots_[slot] != 0) {
      return false;
    }
    texts_.append(value);
    ends_.push_back(texts_.size());
    slots_[slot] = static_cast<std::uint32_t>(ends_.size());
    return true;
  }

 private:
  std::string_view text(std::uint32_t number) const {  // number from 1
    const std::size_t begin = number == 1 ? 0 : ends_[number - 2];
    return std::string_view(texts_).substr(begin, ends_[number - 1] - begin);
  }

  // The slot of `value`, or the free slot where it belongs.
  std::size_t slot_of(std::string_view value) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = std::hash<std::string_view>{}(value) & mask;
    while (slots_[slot] != 0 && text(slots_[slot]) != value) {
      slot = (slot + 1) & mask;
    }
    return slot;
  }

  void grow() {
    if (ends_.size() >= 0xFFFFFFFF) {
      throw std::length_error("too many rules");
    }
    slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), 0);
    for (std::uint32_t number = 1; number <= ends_.size(); ++number) {
      slots_[slot_of(text(number))] = number;
    }
  }

  std::string texts_;
  std::vector<std::size_t> ends_;     // where each text ends in `texts_`
  std::vector<std::uint32_t> slots_;  // open addressing: a text's number from 1, 0 when free
};

// Sorts the lines of `text` (well-formed UTF-8), reporting each duplicate as it is found.
Classification classify_lines(std::string_view text) {
  Classification result;
  ValueSet used_new_values;
  std::size_t line_num = 0;
  std::size_t pos = 0;
  while (const auto text_line = next_line(text, pos)) {
    ++line_num;
    const ClassifiedLine classified = classify_rule_line(text_line->content);
    if (classified.kind != LineKind::RULE) {
      result.roles.push_back(LineRole::OTHER);
      continue;
    }
    const std::string& new_val = classified.rule->pair.new_val;
    if (used_new_values.insert(new_val)) {
      result.roles.push_back(LineRole::RULE);
    } else {
      print_error("第 " + std::to_string(line_num) + " 行发现重复的新值: " + new_val);
      result.roles.push_back(LineRole::DUPLICATE);
      result.duplicate_lines.push_back({line_num, text_line->content});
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
std::string rewritten_text(std::string_view text, const Classification& lines) {
  std::string rewritten;
  rewritten.reserve(text.size() + 1);
  const auto append_lines = [&](LineRole role) {
    std::size_t pos = 0;
    for (const LineRole line_role : lines.roles) {
      const TextLine line = *next_line(text, pos);
      if (line_role != role) {
        continue;
      }
      if (!rewritten.empty() && rewritten.back() != '\n') {
        rewritten.push_back('\n');
      }
      rewritten.append(line.content);
      if (line.has_break) {
        rewritten.push_back('\n');
      }
    }
  };
  append_lines(LineRole::OTHER);
  append_lines(LineRole::RULE);
  return rewritten;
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
  for (const DuplicateLine& line : lines.duplicate_lines) {
    print_error("  第 " + std::to_string(line.line_num) + " 行: " + visible_text(strip_whitespace(line.content)));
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

  if (!write_rule_file(config_path, rewritten_text(*bytes, lines), why)) {
    print_error(std::string(FAILURE_PREFIX) + why);
    return config_path;
  }
  print_success("已删除 " + std::to_string(lines.duplicate_lines.size()) + " 个重复配置");
  print_success("配置文件已更新");
  return config_path;
}
