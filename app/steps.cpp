#include "app/steps.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "app/run_summary.h"
#include "app/write_back_review.h"
#include "app/workflow.h"
#include "console/answer_number.h"
#include "console/errors.h"
#include "console/messages.h"
#include "console/pause.h"
#include "console/progress_bar.h"
#include "console/terminal.h"
#include "console/unicode_text.h"
#include "console/visible_text.h"
#include "engine/record_file.h"
#include "engine/replacement.h"
#include "engine/target_search.h"
#include "rules/duplicate_check.h"
#include "rules/rule_parser.h"
#include "rules/shared_identifiers.h"
#include "workspace/file_io.h"
#include "workspace/folders.h"
#include "workspace/pak_menu.h"
#include "workspace/paths.h"
#include "workspace/safety_copy.h"
#include "workspace/shell.h"

namespace {

constexpr std::string_view CONTENT_PATTERN = "/Game/CSV/Item";
constexpr int MIN_SIZE_KB = 600;
// What an earlier copy in the pack folder is renamed to when this run's copy of the same
// name fails: a name of no archive entry, so that it is not re-imported.
constexpr std::string_view STALE_COPY_SUFFIX = ".旧副本";
// The line of a run that stops before the re-import, by the user's answer.
constexpr std::string_view NOT_WRITTEN = "未打包，PAK未改动，改好的物品表留在打包目录";

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A progress bar counted from 0 to 100 with a fixed pause after every tick: it shows
// time passing before the work, not the work's progress.
void play_animation(std::string prefix, std::string fill, std::chrono::milliseconds pause) {
  RomanticProgressBar bar({.prefix = std::move(prefix), .suffix = "完成", .fill = std::move(fill)});
  bar.start();
  for (int i = 0; i <= 100; ++i) {
    bar.update(i);
    pause_for(pause);
  }
  bar.finish();
}

// The rule-file candidates: ".py" entries first, then ".txt" ones, each group in the
// order the folder lists them; hidden names are left out.
std::vector<std::string> list_config_files(const std::string& folder) {
  std::string why;
  const auto names = list_directory(folder, why);
  if (!names) {
    throw WorkspaceError("无法读取配置目录: " + why, CallSite::current());
  }
  std::vector<std::string> paths;
  for (std::string_view extension : {".py", ".txt"}) {
    for (const auto& name : *names) {
      if (name.front() != '.' && ends_with(name, extension)) {
        paths.push_back(join_path(folder, name));
      }
    }
  }
  return paths;
}

std::string format_size_kb(double size_kb) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", size_kb);
  return text;
}

// After a failed copy to `dest_path`: a file an earlier run left there would be
// re-imported in place of the table. It is renamed (a link too; a folder is not
// re-imported anyway). False, after an error line, when it cannot be.
bool set_aside_stale_copy(const std::string& dest_path) {
  struct stat info;
  if (::lstat(dest_path.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
    return true;
  }
  const std::string aside = dest_path + std::string(STALE_COPY_SUFFIX);
  const std::string name(base_name(dest_path));
  if (::rename(dest_path.c_str(), aside.c_str()) != 0) {
    print_error("  无法移开打包目录中的旧文件 " + visible_text(name) + ": " + describe_errno(errno, dest_path));
    return false;
  }
  print_pink("  打包目录中的旧文件 " + visible_text(name) + " 已改名为 " + visible_text(base_name(aside)) + "，不会被打包");
  return true;
}

// Asks, after the line that said why no safety copy could be made, whether to re-import
// without one. Only an explicit yes goes on; at the end of input, or when standard input
// is no terminal to ask at, the answer is no.
bool agree_to_reimport_without_copy() {
  if (::isatty(STDIN_FILENO) == 0) {
    return false;
  }
  try {
    const std::string answer = pink_input("仍要在没有备份时打包吗？(y/N): ");
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "是";
  } catch (const EndOfInput&) {
    end_open_line();  // Ctrl-D left the prompt's line open
    return false;
  }
}

// 写回前检查: the review of what the re-import is about to write, in one block.
void print_write_back_review(const WriteBackReview& review) {
  std::cout << '\n';
  print_pink("写回前检查");
  for (const ReviewLine& line : write_back_review_lines(review)) {
    if (line.is_warning) {
      print_warning_again(line.text);
    } else {
      print_pink(line.text);
    }
  }
}

// Asks, after a review that holds a warning or a skipped line, whether to write the PAK
// all the same. Only y goes on; at the end of input the answer is no. When standard input
// is no terminal, there is no one to ask: the run goes on.
bool agree_to_write_back() {
  if (::isatty(STDIN_FILENO) == 0) {
    return true;
  }
  try {
    const std::string_view answer = strip_whitespace(pink_input("仍要写回PAK吗？[y/N]"));
    return answer == "y" || answer == "Y";
  } catch (const EndOfInput&) {
    end_open_line();  // Ctrl-D left the prompt's line open
    return false;
  }
}

// What became of `pak` when Ctrl-C ended its re-import, after put_back.
std::string pak_after_interrupted_reimport(const std::optional<SafetyCopy>& safety) {
  if (!safety) {
    return "PAK 可能已被打包工具改动（没有打包前备份）";
  }
  return fileExists(safety->copy) ? "PAK 未能恢复，打包前备份在 " + visible_text(safety->copy)
                                  : "PAK 已从打包前备份恢复";
}

// Re-imports the pack folder into `pak` under the time limit. The PAK is kept beside
// itself first, and put back when the re-import does not succeed (also on Ctrl-C).
// Nothing, after a line saying so, when no copy could be made and the user did not agree
// to go on without: the archive tool is then not started.
std::optional<LimitedRun> reimport(const std::string& cmd, const std::string& pak) {
  const auto safety = keep_safety_copy(pak);
  if (!safety && !agree_to_reimport_without_copy()) {
    print_error(NOT_WRITTEN);
    return std::nullopt;
  }
  const CommandClock clock("正在执行打包操作...");  // at a terminal a clock, until the outcome
  LimitedRun run;
  try {
    run = run_with_time_limit(cmd, PACK_TIMEOUT_SECONDS);
  } catch (UnhandledError& error) {
    if (safety) {
      put_back(*safety);
    }
    error.set_aftermath(pak_after_interrupted_reimport(safety));
    throw;
  }
  if (safety) {
    if (run.outcome == LimitedRun::Outcome::Finished && run.status == 0) {
      drop(*safety);
    } else {
      put_back(*safety);
    }
  }
  return run;
}

// 本次修改汇总: what the run wrote, so that a long run's account does not scroll away.
void print_run_summary(const std::string& pak, const std::vector<TableOutcome>& tables,
                       const ConfigPairs& config_pairs, const RuleResults& rule_results,
                       std::size_t warning_count) {
  const auto folder = working_directory();
  std::cout << '\n';
  print_success("本次修改汇总");
  for (const std::string& line :
       run_summary_lines(visible_text(base_name(pak)), tables, config_pairs, rule_results, warning_count,
                         folder ? visible_text(*folder) : "启动工具时所在的文件夹")) {
    print_pink(line);
  }
}

}  // namespace

void clear_leftovers_of_killed_runs() {
  recover_pak_folder(std::string(UNPACK));
  const auto temporary = [](std::string_view name) { return temporary_name_stem(name).has_value(); };
  remove_leftover_files(std::string(DAT_PACK_VESPER), temporary);
  remove_leftover_files(std::string(CONFIG_DIR), temporary);
  remove_leftover_files(".", [](std::string_view name) {
    const auto stem = temporary_name_stem(name);
    return stem && stem->substr(0, RECORD_FILE_PREFIX.size()) == RECORD_FILE_PREFIX;
  });
}

std::optional<std::string> step_1_select_pak() {
  print_step_heading("步骤1: 选择PAK文件");
  const auto pak_files = listPakFiles(std::string(UNPACK));
  if (pak_files.empty()) {
    print_error("在pak目录中未找到任何 .pak 文件: " + visible_text(UNPACK));
    return std::nullopt;
  }
  const auto chosen =
      selectFile(pak_files, "找到 " + std::to_string(pak_files.size()) + " 个PAK文件，请选择:");
  if (!chosen) {
    print_pink("用户取消选择");
    return std::nullopt;
  }
  print_success("已选择PAK文件: " + visible_text(base_name(*chosen)));
  return chosen;
}

std::optional<std::string> step_2_select_config(const std::optional<std::string>& /*selected_pak*/) {
  const std::string config_dir(CONFIG_DIR);
  if (!fileExists(config_dir)) {
    print_error("配置目录不存在: " + config_dir);
    return std::nullopt;
  }
  const auto config_files = list_config_files(config_dir);
  if (config_files.empty()) {
    print_error("配置目录中没有 .py 或 .txt 文件: " + visible_text(config_dir));
    return std::nullopt;
  }
  print_pink("找到 " + std::to_string(config_files.size()) + " 个配置文件:");
  for (std::size_t i = 0; i < config_files.size(); ++i) {
    const std::string entry =
        "  " + std::to_string(i + 1) + ". " + visible_text(base_name(config_files[i]));
    std::string why;  // the menu only shows that the lines could not be counted
    const auto line_count = count_text_lines(config_files[i], why);
    print_pink(line_count ? entry + " (共" + std::to_string(*line_count) + "行)" : entry + " (无法读取行数)");
  }
  print_pink("  0. 取消选择");
  const auto config_choice = parse_answer_number(pink_input("请输入序号: "));
  if (!config_choice) {
    print_error("请输入数字");
    return std::nullopt;
  }
  if (*config_choice == 0) {
    print_pink("用户取消选择");
    return std::nullopt;
  }
  if (*config_choice < 1 || static_cast<std::uint64_t>(*config_choice) > config_files.size()) {
    print_error("无效选择");
    return std::nullopt;
  }
  const std::string& chosen = config_files[static_cast<std::size_t>(*config_choice - 1)];
  print_success("已选择配置文件: " + visible_text(base_name(chosen)));
  return chosen;
}

std::optional<std::string> step_2_5_check_duplicate_config(const std::optional<std::string>& config_path) {
  if (!config_path) {
    return std::nullopt;
  }
  print_step_heading("步骤2.5: 检测重复配置值");
  auto result = check_and_remove_duplicate_configs(*config_path);
  if (!result) {
    print_pink("用户取消操作");
    return std::nullopt;
  }
  std::cout << '\n';
  return result;
}

std::optional<ConfigPairs> step_3_parse_config(const std::string& config_path, SkippedLines& skipped) {
  print_step_heading("步骤3: 解析配置文件");
  print_pink("正在解析配置文件...");
  play_animation("解析进度", "✨", std::chrono::milliseconds(20));
  auto [config_pairs, valid_config_count] = parse_config_file(config_path, skipped);
  if (!config_pairs || config_pairs->empty()) {
    print_error("配置文件中没有有效的配置对");
    return std::nullopt;
  }
  print_success("成功解析了 " + std::to_string(valid_config_count) + " 条规则");
  for (const std::string& warning : shared_identifier_warnings(*config_pairs)) {
    print_warning(warning);
  }
  std::cout << '\n';
  return config_pairs;
}

bool step_4_dat_unpack(const std::string& selected_pak) {
  print_step_heading("步骤4: 解包PAK文件");
  print_pink("正在解包: " + visible_text(base_name(selected_pak)));
  play_animation("解包进度", "📦", std::chrono::milliseconds(30));
  const std::string cmd =
      "./qemu-i386 quickbms 解包.bms " + shell_quote(selected_pak) + " " + shell_quote(DAT_UNPACK_VESPER);
  if (executeCommand(cmd)) {
    print_success("解包成功");
    std::cout << '\n';
    return true;
  }
  print_error("PAK 解包失败");
  return false;
}

bool step_5_search_record_replace_pack(const ConfigPairs& config_pairs, const std::string& selected_pak,
                                       const RunNotes& notes) {
  print_step_heading("步骤5: 搜索目标文件");
  const std::string unpack_root(DAT_UNPACK_VESPER);
  const auto matched_files = search_files_with_content_and_size(unpack_root, CONTENT_PATTERN, MIN_SIZE_KB);
  if (matched_files.empty()) {
    print_error("未找到包含 '" + std::string(CONTENT_PATTERN) + "' 且大小超过 " + std::to_string(MIN_SIZE_KB) +
                "KB 的文件");
    return false;
  }
  print_success("找到 " + std::to_string(matched_files.size()) + " 个符合条件的文件");
  for (std::size_t i = 0; i < matched_files.size(); ++i) {
    const auto& match = matched_files[i];
    const std::string relative_path = match.file_path.substr(unpack_root.size());
    print_pink("  " + std::to_string(i + 1) + ". " + visible_text(relative_path) + " (" +
               format_size_kb(match.file_size_kb) + "KB)");
  }

  const std::string pack_folder(DAT_PACK_VESPER);
  if (!createDirectory(pack_folder)) {
    return false;
  }
  std::vector<std::string> copied_files;
  bool stale_copy_stays = false;
  for (const auto& match : matched_files) {
    const std::string name(base_name(match.file_path));
    const std::string dest_path = join_path(pack_folder, name);
    std::string why;
    if (!copy_file_with_metadata(match.file_path, dest_path, why)) {
      print_error("复制失败 " + visible_text(match.file_path) + ": " + why);
      const bool copied_this_run = std::find(copied_files.begin(), copied_files.end(), dest_path) != copied_files.end();
      stale_copy_stays |= !copied_this_run && !set_aside_stale_copy(dest_path);
      continue;
    }
    const bool clashed = std::find(copied_files.begin(), copied_files.end(), dest_path) != copied_files.end();
    copied_files.push_back(dest_path);
    print_pink("已复制: " + visible_text(name));
    if (clashed) {
      print_warning("  ⚠ 文件名重复: " + visible_text(name) + " 已被 " +
                 visible_text(match.file_path.substr(unpack_root.size())) +
                 " 覆盖，打包目录中只有一份，只修改一次");
    }
  }
  if (copied_files.empty()) {
    print_error("没有文件被成功复制到打包目录");
    return false;
  }
  if (stale_copy_stays) {
    print_error("打包目录中有无法移开的旧文件，为了不把旧的物品表打包进PAK，已停止");
    return false;
  }
  print_success("成功复制 " + std::to_string(copied_files.size()) + " 个文件到打包目录");
  print_pink("开始两步操作：先记录所有匹配，再统一替换");

  std::size_t total_modified = 0;
  std::vector<TableOutcome> tables;
  RuleResults rule_results(config_pairs.size(), RuleResult::NOTHING_FOUND);
  std::set<std::string> processed;  // a clashing name must not be swapped twice (and back)
  for (const auto& path : copied_files) {
    if (!processed.insert(path).second) {
      continue;
    }
    const std::string name(base_name(path));
    print_pink("处理文件: " + visible_text(name));
    const auto [record_file, shortened] = record_file_name(name);
    if (shortened) {
      print_pink("  记录文件名过长，改用: " + visible_text(record_file));
    }
    tables.push_back({visible_text(name), 0});
    const std::size_t mapping_count = record_all_matches_to_file(path, config_pairs, record_file, rule_results);
    if (mapping_count == 0) {
      print_pink("  未找到匹配的完整块");
      continue;
    }
    const ReplaceOutcome outcome = replace_using_record_file(path, record_file);
    total_modified += outcome.modified_count;
    tables.back().modified_count = outcome.modified_count;
    if (outcome.modified_count > 0) {
      print_success("  成功修改 " + std::to_string(outcome.modified_count) + " 个完整块");
    } else {
      print_pink("  未执行任何替换");
    }
    if (outcome.overlapping_places > 0) {
      print_pink("  其中 " + std::to_string(outcome.overlapping_places) + " 处完整块彼此重叠，已逐一正确替换");
    }
  }
  print_success("总共修改了 " + std::to_string(total_modified) + " 个完整块");

  WriteBackReview review{.pak_name = visible_text(base_name(selected_pak)),
                         .tables = tables,
                         .rule_results = rule_results,
                         .skipped_lines = notes.skipped_lines,
                         .warnings = notes.warnings.lines(),
                         .not_copied = {},
                         .columns = terminal_columns()};
  for (const std::string& path : files_not_copied(pack_folder, copied_files)) {
    review.not_copied.push_back(visible_text(path));
  }
  print_write_back_review(review);
  if (review_calls_for_confirmation(review) && !agree_to_write_back()) {
    print_pink(NOT_WRITTEN);
    return false;
  }

  print_pink("正在打包DAT文件...");
  if (!fileExists(selected_pak)) {
    print_error("所选PAK文件已不存在: " + visible_text(selected_pak));
    return false;
  }
  print_pink("打包到所选PAK文件：" + visible_text(base_name(selected_pak)));
  play_animation("打包进度", "🎁", std::chrono::milliseconds(30));
  const std::string cmd = "./qemu-i386 quickbms -w -r 打包.bms " + shell_quote(selected_pak) + " " +
                          shell_quote(pack_folder);
  const auto run = reimport(cmd, selected_pak);
  if (!run) {
    return false;
  }
  switch (run->outcome) {
    case LimitedRun::Outcome::Finished:
      if (run->status == 0) {
        print_success("DAT 打包成功完成！");
        print_run_summary(selected_pak, tables, config_pairs, rule_results, notes.warnings.lines().size());
        return true;
      }
      print_error("DAT 打包失败，返回码：" + std::to_string(run->status));
      return false;
    case LimitedRun::Outcome::TimedOut:
      print_error("打包操作超时");
      return false;
    case LimitedRun::Outcome::Failed:
      break;
  }
  print_error("打包过程中出现异常：" + run->error);
  return false;
}
