#include "app/workflow.h"

#include <iostream>

#include "app/steps.h"
#include "app/swap.h"
#include "app/way_back.h"
#include "console/errors.h"
#include "console/messages.h"
#include "console/visible_text.h"
#include "workspace/archive_tools.h"
#include "workspace/folders.h"
#include "workspace/paths.h"

namespace {

// Runs one step; an error that ends the program records that it passed through it.
template <typename Step>
auto traced(const char* step_name, int line, Step&& step) {
  try {
    return step();
  } catch (UnhandledError& error) {
    error.add_caller(CallSite{step_name, __FILE__, line});
    throw;
  }
}

void print_closing_banner() {
  const std::string rule = "\x1b[1;95m" + fitted_rule(60) + "\x1b[0m\n";
  std::cout << '\n';
  std::cout << rule;
  print_success("✨ 伪实体修改成功完成！ ✨");
  print_light_pink("💖 谢谢宝宝使用ROSEKIT工具！ 💖");
  std::cout << rule;
  std::cout << '\n';
  print_light_pink("❤️ 愿你的游戏之旅充满快乐与惊喜！ ❤️");
  std::cout << '\n';
}

// Before any menu: the unpack and the re-import run the archive tool's files from the
// working folder. False, after one error line naming what it lacks and where, when a
// run could not get through.
bool archive_tool_files_present() {
  const std::string path = working_directory().value_or(".");
  const std::vector<std::string> missing = missing_archive_tool_files(path);
  if (missing.empty()) {
    return true;
  }
  std::string names;
  for (const auto& name : missing) {
    names += (names.empty() ? "" : "、") + name;
  }
  print_error("工作目录 " + visible_text(path) + " 中缺少: " + names);
  return false;
}

}  // namespace

void run_workflow() {
  RunNotes notes;  // what clear_leftovers_of_killed_runs tells of an earlier run, it keeps out
  show_startup_screen();
  clear_screen();
  print_banner();
  std::cout << '\n';
  print_light_pink("❖ 此工具适配和平1.34版本的伪实体修改,支持普通配置");
  std::cout << '\n';
  clear_leftovers_of_killed_runs();
  if (!clean_unpack_directory() || !archive_tool_files_present()) {
    return;
  }

  const auto selected_pak = traced("step_1_select_pak", __LINE__, [] { return step_1_select_pak(); });
  if (is_absent(selected_pak)) {
    return;
  }
  std::optional<WayBack> way_back;
  const auto chosen_config =
      traced("step_2_select_config", __LINE__, [&] { return step_2_select_config(selected_pak, &way_back); });
  if (way_back) {  // a way back chosen instead of a rule file: no rules to check or read
    if (traced("step_4_dat_unpack", __LINE__, [&] { return step_4_dat_unpack(*selected_pak); }) &&
        traced("step_5_go_back", __LINE__, [&] { return step_5_go_back(*selected_pak, *way_back, notes); })) {
      print_closing_banner();
    }
    return;
  }
  if (is_absent(chosen_config)) {
    return;
  }
  const auto config_path = traced("step_2_5_check_duplicate_config", __LINE__,
                                  [&] { return step_2_5_check_duplicate_config(chosen_config); });
  if (is_absent(config_path)) {
    return;
  }
  notes.rule_file = std::string(base_name(*config_path));
  const auto config_pairs =
      traced("step_3_parse_config", __LINE__, [&] { return step_3_parse_config(*config_path, notes.skipped_lines); });
  if (is_absent(config_pairs)) {
    return;
  }
  if (is_absent(traced("step_4_dat_unpack", __LINE__, [&] { return step_4_dat_unpack(*selected_pak); }))) {
    return;
  }
  if (is_absent(traced("step_5_search_record_replace_pack", __LINE__, [&] {
        return step_5_search_record_replace_pack(*config_pairs, *selected_pak, notes);
      }))) {
    return;
  }
  print_closing_banner();
}
