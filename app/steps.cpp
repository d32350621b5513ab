#include "app/steps.h"

#include <chrono>
#include <iostream>

#include <unistd.h>

#include "app/kept_versions.h"
#include "app/known_pak.h"
#include "app/step_heading.h"
#include "app/write_back.h"
#include "console/answer_number.h"
#include "console/errors.h"
#include "console/messages.h"
#include "console/pause.h"
#include "console/progress_bar.h"
#include "console/terminal.h"
#include "console/unicode_text.h"
#include "console/visible_text.h"
#include "engine/record_file.h"
#include "rules/duplicate_check.h"
#include "rules/rule_parser.h"
#include "rules/shared_identifiers.h"
#include "workspace/archive_tools.h"
#include "workspace/file_io.h"
#include "workspace/folders.h"
#include "workspace/pack_limits.h"
#include "workspace/pak_menu.h"
#include "workspace/paths.h"
#include "workspace/safety_copy.h"
#include "workspace/shell.h"
#include "workspace/write_back_journal.h"

namespace {

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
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

// True when the unpack put a file into the unpack folder.
bool unpacked_any_file() { return !files_below(std::string(DAT_UNPACK_VESPER)).empty(); }

// What an unpack that left no file means: the script does not know this PAK's format or
// version (a newer game's PAK, say), whatever the archive tool's exit status was.
void say_script_cannot_read_pak() {
  print_error("解包脚本读不了这个PAK");
  print_pink("  提示: 请换用适合本游戏PAK格式或版本的解包脚本");
}

// At a terminal: the unpack's listing, a line for each entry, is counted on one short row
// with the time it has taken, instead of scrolling past; the archive tool's summary line
// follows. True on exit status 0 with a file unpacked; otherwise false, after the error
// line, the line that the script cannot read the PAK when the archive tool ran and no
// file came out, and the archive tool's last lines.
bool unpack_counting_entries(const std::string& cmd) {
  const auto start = std::chrono::steady_clock::now();
  std::size_t entries = 0;
  std::string summary;
  std::string drawn;
  // Draws the row when it changed; it goes out at once only while the archive tool runs.
  const auto draw = [&](bool now) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    const std::string text = "已解出 " + std::to_string(entries) + " 个文件，已用 " +
                             std::to_string(seconds.count()) + " 秒";
    if (text == drawn) {
      return;
    }
    drawn = text;
    draw_open_line("\r" + std::string(PINK) + text + std::string(RESET), display_width(text),
                   terminal_columns());
    if (now) {
      flush_output();
    }
  };
  draw(false);
  const LiveOutput live = {.line =
                               [&](std::string_view line) {
                                 if (is_archive_entry_line(line)) {
                                   ++entries;
                                 } else if (is_archive_summary_line(line)) {
                                   summary = visible_text(line);
                                 }
                               },
                           .tick = [&] { draw(true); }};
  const LimitedRun run = run_with_live_output(cmd, live);
  draw(false);
  end_open_line();
  if (!summary.empty()) {
    print_pink("  " + summary);
  }
  const bool exited_0 = run.outcome == LimitedRun::Outcome::Finished && run.status == 0;
  const bool any_file = unpacked_any_file();
  if (exited_0 && any_file) {
    return true;
  }
  if (!exited_0) {
    print_error(run.outcome == LimitedRun::Outcome::Failed
                    ? run.error
                    : "错误码 " + std::to_string(run.status) + ": " + visible_text(cmd));
  }
  if (!any_file && run.outcome == LimitedRun::Outcome::Finished) {  // it ran, and read nothing
    say_script_cannot_read_pak();
  }
  print_archive_tool_output("解包工具最后的输出:", run.output_tail);
  for (const std::string& line : archive_tool_advice(run, 0)) {
    print_pink(line);
  }
  return false;
}


// A PAK that holds exactly the bytes of the last proved write-back into it: its item
// tables alone are unpacked, under a line that says so. False, after a line that says why
// the whole PAK is unpacked, when it is not known or the tables did not come out as
// proved; the unpack folder is then as the start left it, without a file.
bool unpack_known_pak(const std::string& pak) {
  std::string why;
  const auto known = known_pak(pak, write_back_journal_path(), why);
  if (known) {
    bool unpacked = false;
    {
      const CommandClock clock("PAK 与上次写入后相同，只解出 " + std::to_string(known->tables.size()) + " 个物品表");
      unpacked = unpack_known_tables(pak, *known, std::string(DAT_UNPACK_VESPER), why);
    }
    if (unpacked) {
      note_unpacked_entries(pak, known->entries);
      return true;
    }
    std::string unremoved;
    if (!remove_directory_tree(std::string(DAT_UNPACK_VESPER), unremoved)) {
      print_error("无法清空解包目录: " + unremoved);
    }
  }
  print_pink("解包全部文件（" + why + "）");
  return false;
}

}  // namespace

void clear_leftovers_of_killed_runs() {
  const NotesOfEarlierRuns notes;  // told once, here: not counted against the run that follows
  const std::string journal = write_back_journal_path();
  // The journal that an earlier version kept in the working folder, once the workspace's
  // own is settled.
  const bool journal_believed =
      recover_from_journal(journal) &&
      take_over_old_journal(std::string(WRITE_BACK_JOURNAL_NAME), journal);
  tell_of_run_ended_by_signal();
  std::string why;  // a read-back folder that stays is emptied before it is used again
  static_cast<void>(remove_directory_tree(std::string(READ_BACK_FOLDER), why));
  const auto temporary = [](std::string_view name) { return temporary_name_stem(name).has_value(); };
  if (journal_believed) {  // else the PAK folder is left as it is, for the user to look at
    remove_leftover_files(std::string(UNPACK), temporary);
  }
  remove_leftover_files(std::string(WORKSPACE_ROOT), [](std::string_view name) {
    return temporary_name_stem(name) == WRITE_BACK_JOURNAL_NAME;
  });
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

std::optional<std::string> step_2_select_config(const std::optional<std::string>& selected_pak,
                                                std::optional<WayBack>* way_back) {
  const std::string config_dir(CONFIG_DIR);
  if (!fileExists(config_dir)) {
    print_error("配置目录不存在: " + config_dir);
    return std::nullopt;
  }
  const auto config_files = list_config_files(config_dir);
  std::string ways_back_unreadable;  // the line in place of the ways back when their list cannot be read
  const std::vector<WayBackChoice> ways_back = way_back != nullptr && selected_pak
                                                   ? way_back_choices(*selected_pak, &ways_back_unreadable)
                                                   : std::vector<WayBackChoice>{};
  if (config_files.empty() && ways_back.empty()) {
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
  for (std::size_t i = 0; i < ways_back.size(); ++i) {
    print_pink("  " + std::to_string(config_files.size() + i + 1) + ". " + ways_back[i].label);
  }
  if (!ways_back_unreadable.empty()) {
    print_pink("  " + ways_back_unreadable);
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
  if (*config_choice < 1 || static_cast<std::uint64_t>(*config_choice) > config_files.size() + ways_back.size()) {
    print_error("无效选择");
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(*config_choice) > config_files.size()) {
    const WayBackChoice& chosen = ways_back[static_cast<std::size_t>(*config_choice) - config_files.size() - 1];
    print_success("已选择: " + chosen.label);
    *way_back = chosen.which;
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
  // At a terminal no bar stands for the parse, which takes no time worth showing; elsewhere
  // the animation plays as it always has.
  if (::isatty(STDOUT_FILENO) != 1) {
    play_animation("解析进度", "✨", std::chrono::milliseconds(20));
  }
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
  // At a terminal the entries are counted as they come; elsewhere the animation plays and
  // the archive tool's own lines follow.
  const bool at_terminal = ::isatty(STDOUT_FILENO) == 1;
  if (!at_terminal) {
    play_animation("解包进度", "📦", std::chrono::milliseconds(30));
  }
  if (unpack_known_pak(selected_pak)) {
    print_success("解包成功");
    std::cout << '\n';
    return true;
  }
  const std::string cmd =
      "./qemu-i386 quickbms 解包.bms " + shell_quote(selected_pak) + " " + shell_quote(DAT_UNPACK_VESPER);
  if (at_terminal) {
    if (unpack_counting_entries(cmd)) {
      note_unpacked_entries(selected_pak, files_below(std::string(DAT_UNPACK_VESPER)).size());
      print_success("解包成功");
      std::cout << '\n';
      return true;
    }
  } else {
    // The archive tool's own lines have gone by already: what follows comes after them.
    const bool exited_0 = executeCommand(cmd);
    if (!unpacked_any_file()) {
      say_script_cannot_read_pak();
    } else if (exited_0) {
      note_unpacked_entries(selected_pak, files_below(std::string(DAT_UNPACK_VESPER)).size());
      print_success("解包成功");
      std::cout << '\n';
      return true;
    }
  }
  print_error("PAK 解包失败");
  return false;
}
