/*
 * Turns the results of a finished run into the account shown at its end. run_summary_lines only
 * builds text from its arguments, in a fixed order, and prints nothing, so its result can be
 * compared line by line. print_run_summary looks up the working folder, hands it over as the
 * record folder and prints what comes back. A rule and its result are matched by index alone.
 */
#include "app/run_summary.h"

#include <iostream>
#include <string_view>

#include "console/messages.h"
#include "console/visible_text.h"
#include "workspace/folders.h"

namespace {

// The most rules that did nothing that the summary lists by name.
constexpr std::size_t LISTED_RULES = 10;

std::string count_line(std::string_view label, std::size_t count) {
  return "  " + std::string(label) + ": " + std::to_string(count) + " 条";
}

// Why a rule that did nothing did nothing.
std::string_view idle_reason(RuleResult result) {
  switch (result) {
    case RuleResult::ONE_FOUND:
      return "只找到一个ID";
    case RuleResult::SAME_IDENTIFIER:
      return "两个ID相同";
    // NOTHING_FOUND lands here; SWAPPED would too, but the caller skips those rules first.
    default:
      return "两个ID都没找到";
  }
}

}  // namespace

std::string size_change_line(const TableOutcome& table) {
  // Equal sizes give an empty string, which the caller drops instead of showing a blank line.
  if (table.size_before == table.size_after) {
    return "";
  }
  return "    大小: " + std::to_string(table.size_before) + " → " +
         std::to_string(table.size_after) + " 字节";
}

std::vector<std::string> run_summary_lines(const std::string& pak_name, const std::vector<TableOutcome>& tables,
                                           const ConfigPairs& config_pairs, const RuleResults& results,
                                           std::size_t warning_count, const std::string& record_folder) {
  std::vector<std::string> lines = {"  写入的PAK: " + pak_name};
  for (const TableOutcome& table : tables) {
    lines.push_back("  " + table.name + ": 交换了 " + std::to_string(table.modified_count) + " 个完整块");
    if (const std::string size = size_change_line(table); !size.empty()) {
      lines.push_back(size);
    }
  }
  // Each result is used as an index, so the values of RuleResult must stay within 0 to 3.
  std::size_t counts[4] = {};  // by RuleResult
  for (const RuleResult result : results) {
    ++counts[static_cast<std::size_t>(result)];
  }
  lines.push_back(count_line("生效的规则", counts[static_cast<std::size_t>(RuleResult::SWAPPED)]));
  lines.push_back(count_line("两个ID都没找到的规则", counts[static_cast<std::size_t>(RuleResult::NOTHING_FOUND)]));
  lines.push_back(count_line("只找到一个ID的规则", counts[static_cast<std::size_t>(RuleResult::ONE_FOUND)]));
  if (const std::size_t same = counts[static_cast<std::size_t>(RuleResult::SAME_IDENTIFIER)]; same > 0) {
    lines.push_back(count_line("两个ID相同的规则", same));
  }
  if (warning_count > 0) {
    lines.push_back("  本次运行的警告: " + std::to_string(warning_count) + " 条");
  }
  // Every result was counted once above, so this cannot go below zero: 14 results with 1 swapped
  // leave 13.
  const std::size_t idle = results.size() - counts[static_cast<std::size_t>(RuleResult::SWAPPED)];
  if (idle > 0) {
    lines.emplace_back("  没有生效的规则:");
    std::size_t listed = 0;
    // i passes over all rules while listed counts only those shown, so swapped rules use up none
    // of the ten places. config_pairs needs an entry for each result.
    for (std::size_t i = 0; i < results.size() && listed < LISTED_RULES; ++i) {
      if (results[i] == RuleResult::SWAPPED) {
        continue;
      }
      lines.push_back("    " + describe_rule(config_pairs[i]) + ": " + std::string(idle_reason(results[i])));
      ++listed;
    }
    // With 13 idle rules and 10 listed, the line reports the other 3.
    if (idle > listed) {
      lines.push_back("    另有 " + std::to_string(idle - listed) + " 条未列出");
    }
  }
  lines.push_back("  记录文件 (" + std::string(RECORD_FILE_PREFIX) + "…) 在: " + record_folder);
  return lines;
}

void print_run_summary(const std::string& pak_name, const std::vector<TableOutcome>& tables,
                       const ConfigPairs& config_pairs, const RuleResults& results, std::size_t warning_count) {
  // When the folder cannot be determined, a general phrase takes its place, so the summary still
  // prints. Only this path is escaped here; the other names must arrive ready for the screen.
  const auto folder = working_directory();
  std::cout << '\n';
  print_success("本次修改汇总");
  for (const std::string& line : run_summary_lines(pak_name, tables, config_pairs, results, warning_count,
                                                   folder ? visible_text(*folder) : "启动工具时所在的文件夹")) {
    print_pink(line);
  }
}
