#include "app/swap_tables.h"

#include <algorithm>
#include <cstdio>

#include "console/messages.h"
#include "console/visible_text.h"
#include "engine/record_file.h"
#include "engine/replacement.h"
#include "engine/target_search.h"
#include "workspace/folders.h"
#include "workspace/paths.h"

namespace {

constexpr std::string_view CONTENT_PATTERN = ITEM_TABLE_PATTERN;
constexpr int MIN_SIZE_KB = ITEM_TABLE_MIN_SIZE_KB;
// Where a table's step 5 stopped short of a swapped copy: the re-import is not started.
constexpr std::string_view TABLE_NOT_DONE = "记录或替换失败，未打包，PAK未改动";
// In the record file's name of a table whose file name another table shares, what
// stands for each "/" of its path: a file name cannot hold "/".
constexpr std::string_view PATH_SEPARATOR_IN_NAME = "／";

std::string format_size_kb(double size_kb) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", size_kb);
  return text;
}

// What a table's record file is named after: its file name, or its path (each "/" as
// PATH_SEPARATOR_IN_NAME) when another table has the same file name.
std::string record_name_of(const PackFolderTable& table) {
  if (!table.name_shared) {
    return std::string(base_name(table.entry));
  }
  std::string name;
  for (const char c : table.entry) {
    name += c == '/' ? std::string(PATH_SEPARATOR_IN_NAME) : std::string(1, c);
  }
  return name;
}

// The rules, as describe_rule names them, that swapped blocks in a table by `here` and
// whose two identifiers differ in their count of digits: those that change its length.
std::vector<std::string> resizing_rules(const ConfigPairs& config_pairs, const RuleResults& here) {
  std::vector<std::string> rules;
  for (std::size_t i = 0; i < config_pairs.size() && i < here.size(); ++i) {
    if (here[i] == RuleResult::SWAPPED && config_pairs[i].old_val.size() != config_pairs[i].new_val.size()) {
      rules.push_back(describe_rule(config_pairs[i]));
    }
  }
  return rules;
}

}  // namespace

std::vector<std::string> find_item_tables() {
  const std::string unpack_root(DAT_UNPACK_VESPER);
  const auto matched_files = search_files_with_content_and_size(unpack_root, CONTENT_PATTERN, MIN_SIZE_KB);
  if (matched_files.empty()) {
    print_error("未找到包含 '" + std::string(CONTENT_PATTERN) + "' 且大小超过 " + std::to_string(MIN_SIZE_KB) +
                "KB 的文件");
    return {};
  }
  print_success("找到 " + std::to_string(matched_files.size()) + " 个符合条件的文件");
  std::vector<std::string> entries;
  for (const auto& match : matched_files) {
    entries.push_back(match.file_path.substr(unpack_root.size()));
    print_pink("  " + std::to_string(entries.size()) + ". " + visible_text(entries.back()) + " (" +
               format_size_kb(match.file_size_kb) + "KB)");
  }
  return entries;
}


std::optional<SwappedTables> record_and_swap_tables(const PackFolderCopies& copies, const ConfigPairs& config_pairs) {
  print_pink("开始两步操作：先记录所有匹配，再统一替换");
  const LastWriteBack last_write_back = last_proved_write_back();
  std::size_t total_changed = 0;
  SwappedTables swapped;
  swapped.rule_results.assign(config_pairs.size(), RuleResult::NOTHING_FOUND);
  std::vector<bool> changed;
  for (const PackFolderTable& table : copies.tables) {
    const std::string shown = visible_text(table.name_shared ? table.entry : std::string(base_name(table.entry)));
    print_pink("处理文件: " + shown);
    const auto [record_file, shortened] = record_file_name(record_name_of(table));
    if (shortened) {
      print_pink("  记录文件名过长，改用: " + visible_text(record_file));
    }
    swapped.outcomes.push_back({shown, 0, table.unpacked.size, table.unpacked.size, false});
    changed.push_back(false);
    RuleResults here;  // what each rule did in this table
    const auto mapping_count = record_all_matches_to_file(table.at_path, config_pairs, record_file, here);
    for (std::size_t i = 0; i < here.size(); ++i) {
      swapped.rule_results[i] = std::max(swapped.rule_results[i], here[i]);
    }
    if (!mapping_count) {
      print_error(TABLE_NOT_DONE);
      return std::nullopt;
    }
    if (*mapping_count == 0) {
      print_pink("  未找到匹配的完整块");
      continue;
    }
    // The flat copy that holds this table is written in the same pass as its copy at its path.
    const ReplaceOutcome outcome =
        replace_using_record_file(table.at_path, record_file, table.holds_flat ? table.flat : "", Durability::WHOLE);
    if (outcome.failed) {
      print_error(TABLE_NOT_DONE);
      return std::nullopt;
    }
    if (outcome.changed_count > 0) {
      print_success("  成功修改 " + std::to_string(outcome.changed_count) + " 个完整块");
    } else {
      print_pink("  未执行任何替换");
    }
    if (outcome.overlapping_places > 0) {
      print_pink("  其中 " + std::to_string(outcome.overlapping_places) + " 处完整块彼此重叠，已逐一正确替换");
    }
    if (outcome.changed_count == 0) {
      continue;
    }
    total_changed += outcome.changed_count;
    changed.back() = true;
    TableOutcome& done = swapped.outcomes.back();
    done.modified_count = outcome.changed_count;
    done.size_after = outcome.written.size;
    swapped.changed.push_back({table.entry, table.at_path, table.unpacked, outcome.written,
                               done.size_before != done.size_after ? resizing_rules(config_pairs, here)
                                                                   : std::vector<std::string>{}});
    if (swaps_back(last_write_back, {table.entry, table.unpacked.digest, outcome.written.digest})) {
      print_warning("⚠ 本次会把 " + shown + " 换回 " + visible_text(last_write_back.time) +
                    " 那次打包之前的内容；重新打包前按 Ctrl-C，PAK 不会被改动");
    }
  }
  if (total_changed == 0) {
    print_error("没有交换任何完整块，未打包，PAK未改动");
    return std::nullopt;
  }
  print_success("总共修改了 " + std::to_string(total_changed) + " 个完整块");
  const std::vector<bool> taken_out = take_unchanged_tables_out(copies, changed);
  for (std::size_t i = 0; i < taken_out.size(); ++i) {
    swapped.outcomes[i].left_out = taken_out[i];
  }
  return swapped;
}

