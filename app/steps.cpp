#include "app/steps.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "app/run_summary.h"
#include "app/way_back.h"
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
#include "workspace/archive_tools.h"
#include "workspace/file_io.h"
#include "workspace/folders.h"
#include "workspace/pack_limits.h"
#include "workspace/pak_menu.h"
#include "workspace/paths.h"
#include "workspace/read_back.h"
#include "workspace/safety_copy.h"
#include "workspace/shell.h"
#include "workspace/write_back_journal.h"

namespace {

constexpr std::string_view CONTENT_PATTERN = "/Game/CSV/Item";
constexpr int MIN_SIZE_KB = 600;
// What an earlier copy in the pack folder is renamed to when this run's copy of the same
// name fails: a name of no archive entry, so that it is not re-imported.
constexpr std::string_view STALE_COPY_SUFFIX = ".旧副本";
// The line of a run that stops before the re-import, by the user's answer.
constexpr std::string_view NOT_WRITTEN = "未打包，PAK未改动，改好的物品表留在打包目录";
// How many lines of the archive tool's output a failure shows.
constexpr std::size_t SHOWN_OUTPUT_LINES = 20;
// In the record file's name of a table whose file name another table shares, what
// stands for each "/" of its path: a file name cannot hold "/".
constexpr std::string_view PATH_SEPARATOR_IN_NAME = "／";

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

// Where a table's step 5 stopped short of a swapped copy: the re-import is not started.
constexpr std::string_view TABLE_NOT_DONE = "记录或替换失败，未打包，PAK未改动";

// One item table of the run and its copies in the pack folder.
struct TableCopy {
  std::string relative;      // its path in the unpack folder: its entry's name in the PAK
  std::string at_path;       // its copy at that path in the pack folder: the one swapped
  std::string flat;          // its flat copy (by file name), or "" when it has none
  bool name_shared = false;  // another table has the same file name
  std::uint64_t before = 0;  // the digest of the unpacked table's bytes, taken while copying
  std::uint64_t size = 0;    // and their count
};

// What a table's record file is named after: its file name, or its path (each "/" as
// PATH_SEPARATOR_IN_NAME) when another table has the same file name.
std::string record_name_of(const TableCopy& table) {
  if (!table.name_shared) {
    return std::string(base_name(table.relative));
  }
  std::string name;
  for (const char c : table.relative) {
    name += c == '/' ? std::string(PATH_SEPARATOR_IN_NAME) : std::string(1, c);
  }
  return name;
}

// Makes the folders of `relative` below `pack_folder`. False, with the reason, when one
// cannot be made or is a link: a copy must not land outside the pack folder.
bool make_folders_below(const std::string& pack_folder, std::string_view relative, std::string& why) {
  for (std::size_t slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', slash + 1)) {
    const std::string folder = join_path(pack_folder, relative.substr(0, slash));
    struct stat info;
    if (!make_directory_tree(folder, why)) {
      return false;
    }
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      why = describe_path_failure("打包目录中的链接", folder);
      return false;
    }
  }
  return true;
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

// The line typed after `prompt`, or nothing at the end of input (Ctrl-D).
std::optional<std::string> answer_at_terminal(std::string_view prompt) {
  try {
    return pink_input(prompt);
  } catch (const EndOfInput&) {
    end_open_line();  // Ctrl-D left the prompt's line open
    return std::nullopt;
  }
}

// Asks, after the line that said why no safety copy could be made, whether to re-import
// without one. Only an explicit yes goes on; at the end of input, or when standard input
// is no terminal to ask at, the answer is no.
bool agree_to_reimport_without_copy() {
  if (::isatty(STDIN_FILENO) == 0) {
    return false;
  }
  const auto answer = answer_at_terminal("仍要在没有备份时打包吗？(y/N): ");
  return answer && (*answer == "y" || *answer == "Y" || *answer == "yes" || *answer == "是");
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
  const auto answer = answer_at_terminal("仍要写回PAK吗？[y/N]");
  if (!answer) {
    return false;
  }
  const std::string_view stripped = strip_whitespace(*answer);
  return stripped == "y" || stripped == "Y";
}

// What became of `pak` when Ctrl-C ended its re-import, after put_back.
std::string pak_after_interrupted_reimport(const std::optional<SafetyCopy>& safety) {
  if (!safety) {
    return "PAK 可能已被打包工具改动（没有打包前备份）";
  }
  return fileExists(safety->copy) ? "PAK 未能恢复，打包前备份在 " + visible_text(safety->copy)
                                  : "PAK 已从打包前备份恢复";
}

// `names`, escaped, joined by "、": the first `count`, then "等" when there are more.
std::string listed_names(const std::vector<std::string>& names, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < count; ++i) {
    text += (i == 0 ? "" : "、") + visible_text(names[i]);
  }
  return names.size() > count ? text + " 等" : text;
}

// The last lines of the archive tool's output under `heading`, as archive_tool_output_lines
// gives them; nothing when it wrote none.
void print_last_lines(std::string_view heading, const std::string& output_tail) {
  const std::vector<std::string> lines = archive_tool_output_lines(output_tail, SHOWN_OUTPUT_LINES);
  if (lines.empty()) {
    return;
  }
  print_pink(heading);
  for (const std::string& line : lines) {
    print_pink("  " + line);
  }
}

// The entries the last unpack listed (they set the re-import's time limit); 0 when they
// were not counted.
std::uint64_t unpacked_entries = 0;

// At a terminal: the unpack's listing, a line for each entry, is counted on one short row
// with the time it has taken, instead of scrolling past; the archive tool's summary line
// follows. True on exit status 0; otherwise false, after the error line and the archive
// tool's last lines.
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
  unpacked_entries = entries;
  draw(false);
  end_open_line();
  if (!summary.empty()) {
    print_pink("  " + summary);
  }
  if (run.outcome == LimitedRun::Outcome::Finished && run.status == 0) {
    return true;
  }
  print_error(run.outcome == LimitedRun::Outcome::Failed
                  ? run.error
                  : "错误码 " + std::to_string(run.status) + ": " + visible_text(cmd));
  print_last_lines("解包工具最后的输出:", run.output_tail);
  for (const std::string& line : archive_tool_advice(run, 0)) {
    print_pink(line);
  }
  return false;
}

// The size of the file `path`, or nothing when it cannot be read.
std::optional<std::uint64_t> size_of_file(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

// A written table whose size the swaps changed: its size as unpacked and its copy's.
struct ResizedTable {
  std::string entry;
  std::uint64_t before = 0;
  std::uint64_t after = 0;
};

std::vector<ResizedTable> resized_tables(const std::vector<WrittenTable>& written) {
  std::vector<ResizedTable> resized;
  for (const WrittenTable& table : written) {
    const auto before = size_of_file(join_path(DAT_UNPACK_VESPER, table.entry));
    const auto after = size_of_file(table.copy);
    if (before && after && *before != *after) {
      resized.push_back({table.entry, *before, *after});
    }
  }
  return resized;
}

// How the PAK's entry of a table that did not read back differs from what was written.
enum class Mismatch { MISSING, UNWRITTEN, SIZE, BYTES };

Mismatch mismatch_of(const ReadBack::Table& table, const std::vector<TableDigest>& digests) {
  if (!table.in_pak) {
    return Mismatch::MISSING;
  }
  const bool as_unpacked =
      std::any_of(digests.begin(), digests.end(), [&](const TableDigest& digest) {
        return digest.table == table.entry && digest.before == table.in_pak->digest;
      });
  if (as_unpacked) {
    return Mismatch::UNWRITTEN;
  }
  return size_of_file(table.copy) != table.in_pak->size ? Mismatch::SIZE : Mismatch::BYTES;
}

// The failure of a write-back, in red, before the PAK is put back: the re-import's end,
// or what the read-back found wrong with each table (or why it could not read back), and
// the tables whose size the swaps changed, the likely cause of a refused re-import.
void report_write_back_failure(const LimitedRun& run, const std::optional<ReadBack>& check,
                               const std::vector<WrittenTable>& written,
                               const std::vector<TableDigest>& digests) {
  if (!check) {
    switch (run.outcome) {
      case LimitedRun::Outcome::Finished:
        print_error("DAT 打包失败，返回码：" + std::to_string(run.status));
        break;
      case LimitedRun::Outcome::TimedOut:
        print_error("打包操作超时");
        break;
      case LimitedRun::Outcome::Failed:
        print_error("打包过程中出现异常：" + run.error);
        return;
    }
    for (const ResizedTable& table : resized_tables(written)) {
      print_error("  " + visible_text(table.entry) + " 大小变了: " + std::to_string(table.before) +
                  " → " + std::to_string(table.after) + " 字节");
    }
    return;
  }
  if (!check->ran) {
    print_error("读回检查失败: " + check->error);
    return;
  }
  std::vector<std::string> unwritten;
  for (const ReadBack::Table& table : check->tables) {
    if (!table.equal && mismatch_of(table, digests) == Mismatch::UNWRITTEN) {
      unwritten.push_back(table.entry);
    }
  }
  if (!unwritten.empty()) {
    print_error("打包工具没有写入 " + std::to_string(unwritten.size()) +
                " 个物品表: " + listed_names(unwritten, unwritten.size()));
  }
  for (const ReadBack::Table& table : check->tables) {
    if (table.equal) {
      continue;
    }
    const std::string name = visible_text(table.entry);
    switch (mismatch_of(table, digests)) {
      case Mismatch::MISSING:
        print_error("PAK中没有物品表 " + name);
        break;
      case Mismatch::UNWRITTEN:
        break;
      case Mismatch::SIZE:
        print_error("打包工具写入的 " + name + " 大小不对: PAK中 " +
                    std::to_string(table.in_pak->size) + " 字节，改好的是 " +
                    std::to_string(size_of_file(table.copy).value_or(0)) + " 字节");
        break;
      case Mismatch::BYTES:
        print_error("打包工具写入的 " + name + " 与改好的不同（大小相同，内容不同）");
        break;
    }
  }
}

// After the PAK is put back: what the user can do about the failure, then the archive
// tool's last lines. For a size change, rules of equal length; for a table left as it was,
// the names of the pack folder's files.
void advise_after_write_back_failure(const LimitedRun& run, const std::optional<ReadBack>& check,
                                     const std::vector<WrittenTable>& written,
                                     const std::vector<TableDigest>& digests) {
  if (check && !check->ran) {
    print_last_lines("读回时打包工具最后的输出:", check->output_tail);
    return;
  }
  bool resized = !resized_tables(written).empty();
  bool unwritten = false;
  if (check) {
    for (const ReadBack::Table& table : check->tables) {
      if (!table.equal) {
        const Mismatch mismatch = mismatch_of(table, digests);
        resized |= mismatch == Mismatch::SIZE;
        unwritten |= mismatch == Mismatch::UNWRITTEN;
      }
    }
  }
  if (resized) {
    print_pink("提示: 打包工具只能写入大小不变的物品表");
    print_pink("  请用两个ID长度相同的规则；两条规则新值相同时，在重复检查时选 1");
  } else if (unwritten) {
    print_pink("提示: 打包目录文件名须与PAK条目相同(见打包.bms)");
  }
  print_last_lines("打包工具最后的输出:", run.output_tail);
}

// Re-imports the pack folder into `pak` under the time limit, syncs the PAK to the storage
// and reads the `written` tables back from it. The PAK is kept beside itself first, and put
// back unless every table reads back as written (also on Ctrl-C). The journal names both
// before the archive tool starts and follows the write-back to its end; once the read-back
// has proved it, it holds `digests` and what the PAK now holds, before the copy goes. True
// only then; false after the lines that say why, also when no copy could be made and the
// user did not agree to go on without (the archive tool is then not started).
bool reimport_and_read_back(const std::string& cmd, const std::string& pak, const std::vector<WrittenTable>& written,
                            std::vector<TableDigest> digests) {
  WriteBackJournal journal = write_back_journal_for(write_back_journal_path(), pak);
  const auto safety = keep_safety_copy(pak, &journal);
  if (!safety) {
    if (!journal.copy.empty()) {  // it named a copy that did not come to stay: the PAK is untouched
      record_in_journal(journal, journal_record_over);
    }
    if (!agree_to_reimport_without_copy()) {
      print_error(NOT_WRITTEN);
      return false;
    }
    journal = write_back_journal_for(journal.path, pak);
    save_started_journal(journal);
  }
  LimitedRun run;
  std::optional<FileDigest> synced;  // what the PAK holds on the storage after the archive tool
  std::string sync_failure;
  std::optional<ReadBack> check;
  try {
    {
      const CommandClock clock("正在执行打包操作...");  // at a terminal a clock, until the outcome
      run = run_with_time_limit(cmd, pack_time_limit(pak, unpacked_entries));
    }
    if (run.outcome == LimitedRun::Outcome::Finished && run.status == 0) {
      const CommandClock clock("正在读回写入的物品表...");
      // The archive tool leaves its pages to the system: a power cut before they are on the
      // storage would keep part of them after the copy is gone.
      synced = sync_file(journal.pak_file, sync_failure);
      if (synced) {
        check = read_back_tables(pak, written, std::string(READ_BACK_FOLDER), pack_time_limit(pak, unpacked_entries));
      }
    }
  } catch (UnhandledError& error) {
    if (!safety || put_back(*safety)) {
      record_in_journal(journal, journal_record_over);
    }
    error.set_aftermath(pak_after_interrupted_reimport(safety));
    throw;
  }
  if (check && check->proved()) {
    // Proved: the PAK holds every table as written, on the storage. The journal says so,
    // with the tables' digests and the PAK's, before the safety copy goes, so that no later
    // start undoes it; when it cannot, the copy moves to a name that tells the next start.
    std::string why;
    if (!journal_record_proved(journal, std::move(digests), *synced, why)) {
      if (safety) {
        keep_copy_of_unrecorded_proof(*safety, why);
      } else {
        print_warning("⚠ 无法更新打包日志（" + why + "）");
      }
      return true;
    }
    if (!safety || drop(*safety)) {
      record_in_journal(journal, journal_record_over);
    }
    return true;
  }
  if (sync_failure.empty()) {
    report_write_back_failure(run, check, written, digests);
  } else {
    print_error("PAK未能写到存储上: " + sync_failure);
  }
  if (!safety || put_back(*safety)) {
    record_in_journal(journal, journal_record_over);
  }
  if (!safety) {
    print_error("没有打包前备份，PAK 可能已损坏");
  }
  if (sync_failure.empty()) {
    advise_after_write_back_failure(run, check, written, digests);
    for (const std::string& line : archive_tool_advice(run, pack_time_limit(pak, unpacked_entries))) {
      print_pink(line);
    }
  }
  return false;
}

// The tables that the last proved write-back changed, by their paths in the unpack
// folder, with its time; none when the journal holds no proof (a restore, a run stopped
// before its re-import, no journal).
struct LastWriteBack {
  std::string time;
  std::vector<TableDigest> changed;
};

LastWriteBack last_proved_write_back() {
  const JournalOnDisk found = read_journal(write_back_journal_path());
  LastWriteBack last;
  if (found.kind != JournalOnDisk::Kind::BELIEVED) {
    return last;
  }
  last.time = found.journal.time;
  for (const TableDigest& table : found.journal.tables) {
    if (table.before != table.after) {
      last.changed.push_back(table);
    }
  }
  return last;
}

// True when this run turns `table` back into what it was before the last proved
// write-back changed it: its bytes are what that run wrote, and become what it found.
bool swaps_back(const LastWriteBack& last, const TableDigest& table) {
  return std::any_of(last.changed.begin(), last.changed.end(), [&](const TableDigest& earlier) {
    return earlier.table == table.table && earlier.after == table.before && earlier.before == table.after &&
           table.before != table.after;
  });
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

// The item tables in the unpack folder, listed with their sizes; none, after the error
// line, when there are none.
std::vector<MatchedFile> find_item_tables() {
  const std::string unpack_root(DAT_UNPACK_VESPER);
  auto matched_files = search_files_with_content_and_size(unpack_root, CONTENT_PATTERN, MIN_SIZE_KB);
  if (matched_files.empty()) {
    print_error("未找到包含 '" + std::string(CONTENT_PATTERN) + "' 且大小超过 " + std::to_string(MIN_SIZE_KB) +
                "KB 的文件");
    return matched_files;
  }
  print_success("找到 " + std::to_string(matched_files.size()) + " 个符合条件的文件");
  for (std::size_t i = 0; i < matched_files.size(); ++i) {
    const auto& match = matched_files[i];
    const std::string relative_path = match.file_path.substr(unpack_root.size());
    print_pink("  " + std::to_string(i + 1) + ". " + visible_text(relative_path) + " (" +
               format_size_kb(match.file_size_kb) + "KB)");
  }
  return matched_files;
}

// The tables copied into the pack folder, and the pack-folder files this run wrote.
struct PackFolderCopies {
  std::vector<TableCopy> tables;
  std::set<std::string> written;
};

// Copies `matched_files` into the pack folder. Nothing, after the error line, when no
// table could be copied or an earlier copy could not be set aside.
std::optional<PackFolderCopies> copy_tables_to_pack_folder(const std::vector<MatchedFile>& matched_files) {
  const std::string unpack_root(DAT_UNPACK_VESPER);
  const std::string pack_folder(DAT_PACK_VESPER);
  if (!createDirectory(pack_folder)) {
    return std::nullopt;
  }
  // Each table is copied twice: flat, by its file name, and at its path, as its entry in
  // the PAK is named, so that the archive tool finds it whether its script matches
  // entries by name or by path. A flat copy never takes the place of a table's copy at
  // its path; a name shared by two tables gives one flat copy, of the table copied last.
  std::set<std::string> path_copies;
  std::map<std::string, std::size_t> name_counts;
  for (const auto& match : matched_files) {
    path_copies.insert(join_path(pack_folder, match.file_path.substr(unpack_root.size())));
    ++name_counts[std::string(base_name(match.file_path))];
  }
  PackFolderCopies copies;
  bool stale_copy_stays = false;
  for (const auto& match : matched_files) {
    const std::string name(base_name(match.file_path));
    TableCopy table;
    table.relative = match.file_path.substr(unpack_root.size());
    table.at_path = join_path(pack_folder, table.relative);
    table.name_shared = name_counts[name] > 1;
    const std::string flat = join_path(pack_folder, name);
    std::vector<std::string> destinations = {table.at_path};
    if (!path_copies.contains(flat)) {
      destinations.push_back(flat);
    }
    const bool flat_copied_before = copies.written.contains(flat);
    bool copied = true;
    for (const std::string& dest : destinations) {
      std::string why;
      FileDigest read;
      if (!make_folders_below(pack_folder, dest.substr(pack_folder.size()), why) ||
          !(dest == table.at_path
                ? copy_file_with_metadata(match.file_path, dest, why, &read, {}, Durability::WHOLE)
                : link_or_copy_whole(table.at_path, dest, why))) {
        print_error("复制失败 " + visible_text(match.file_path) + ": " + why);
        copied = false;
        for (const std::string& stale : destinations) {
          stale_copy_stays |= !copies.written.contains(stale) && !set_aside_stale_copy(stale);
        }
        break;
      }
      if (dest == table.at_path) {
        table.before = read.digest;
        table.size = read.size;
      }
      copies.written.insert(dest);
    }
    if (!copied) {
      continue;
    }
    if (destinations.size() > 1) {
      table.flat = flat;
    }
    copies.tables.push_back(std::move(table));
    print_pink("已复制: " + visible_text(name));
    if (flat_copied_before && destinations.size() > 1) {
      print_warning("  ⚠ 文件名重复: " + visible_text(name) + " 已被 " +
                    visible_text(copies.tables.back().relative) + " 覆盖，打包目录中只有一份，只修改一次");
    }
  }
  if (copies.tables.empty()) {
    print_error("没有文件被成功复制到打包目录");
    return std::nullopt;
  }
  if (stale_copy_stays) {
    print_error("打包目录中有无法移开的旧文件，为了不把旧的物品表打包进PAK，已停止");
    return std::nullopt;
  }
  print_success("成功复制 " + std::to_string(copies.tables.size()) + " 个文件到打包目录");
  return copies;
}

// What recording and swapping the tables came to.
struct SwappedTables {
  std::vector<TableOutcome> outcomes;  // every table, as the review and the summary show it
  RuleResults rule_results;
  std::vector<WrittenTable> changed;   // the tables whose blocks were swapped
  std::vector<TableDigest> digests;    // of the same tables: the journal's, once proved
};

// Warns, before the review, of a table whose size the swaps change: the archive tool
// re-imports a table into the room of its entry, and the real one refuses a longer table,
// cuts it to its old size, or pads a shorter one with zero bytes, depending on the PAK.
void warn_of_size_change(const std::string& shown_name, std::uint64_t before, std::uint64_t after) {
  if (before == after) {
    return;
  }
  // What it means comes first: the review cuts a warning to the terminal's width.
  print_warning("⚠ 大小会变，打包工具可能拒绝、截断或补零: " + shown_name + " " + std::to_string(before) +
                " → " + std::to_string(after) + " 字节");
}

// Takes the copies of the tables whose bytes the swaps did not change out of the pack
// folder, so that the archive tool does not rewrite their entries for nothing (their
// record files stay), and marks them in `outcomes`. A flat copy goes only when it holds
// such a table (`flat_holder`). A copy that cannot be removed stays: it holds the
// entry's own bytes.
void take_unchanged_tables_out(const std::vector<TableCopy>& copies,
                               const std::map<std::string, std::size_t>& flat_holder,
                               std::vector<TableOutcome>& outcomes) {
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (outcomes[i].modified_count > 0) {
      continue;
    }
    const TableCopy& table = copies[i];
    bool removed = ::unlink(table.at_path.c_str()) == 0 || errno == ENOENT;
    const auto holder = flat_holder.find(table.flat);
    if (!table.flat.empty() && holder != flat_holder.end() && holder->second == i) {
      removed = (::unlink(table.flat.c_str()) == 0 || errno == ENOENT) && removed;
    }
    outcomes[i].left_out = removed;
  }
}

// Records the matches of `config_pairs` in each table's copy at its path, swaps them, and
// refreshes its flat copy in the same pass; the copies of tables it did not change are
// taken out. Nothing, after the error line, when a table could not be recorded or
// rewritten, or nothing was swapped.
std::optional<SwappedTables> record_and_swap_tables(const std::vector<TableCopy>& copies,
                                                    const ConfigPairs& config_pairs) {
  print_pink("开始两步操作：先记录所有匹配，再统一替换");
  // The table whose content each flat copy holds: the last one copied there.
  std::map<std::string, std::size_t> flat_holder;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (!copies[i].flat.empty()) {
      flat_holder[copies[i].flat] = i;
    }
  }
  const LastWriteBack last_write_back = last_proved_write_back();
  std::size_t total_changed = 0;
  SwappedTables swapped;
  swapped.rule_results.assign(config_pairs.size(), RuleResult::NOTHING_FOUND);
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const TableCopy& table = copies[i];
    const std::string shown = visible_text(table.name_shared ? table.relative : std::string(base_name(table.relative)));
    print_pink("处理文件: " + shown);
    const auto [record_file, shortened] = record_file_name(record_name_of(table));
    if (shortened) {
      print_pink("  记录文件名过长，改用: " + visible_text(record_file));
    }
    swapped.outcomes.push_back({shown, 0, table.size, table.size, false});
    const auto mapping_count =
        record_all_matches_to_file(table.at_path, config_pairs, record_file, swapped.rule_results);
    if (!mapping_count) {
      print_error(TABLE_NOT_DONE);
      return std::nullopt;
    }
    if (*mapping_count == 0) {
      print_pink("  未找到匹配的完整块");
      continue;
    }
    // The flat copy that holds this table is written in the same pass as its copy at its path.
    const bool holds_flat = !table.flat.empty() && flat_holder[table.flat] == i;
    const ReplaceOutcome outcome =
        replace_using_record_file(table.at_path, record_file, holds_flat ? table.flat : "", Durability::WHOLE);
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
    swapped.outcomes.back().modified_count = outcome.changed_count;
    swapped.changed.push_back({table.relative, table.at_path});
    const TableDigest digest = {table.relative, table.before, outcome.written.digest};
    swapped.digests.push_back(digest);
    swapped.outcomes.back().size_after = outcome.written.size;
    const TableOutcome& done = swapped.outcomes.back();
    warn_of_size_change(done.name, done.size_before, done.size_after);
    if (swaps_back(last_write_back, digest)) {
      print_warning("⚠ 本次会把 " + shown + " 换回 " + visible_text(last_write_back.time) +
                    " 那次打包之前的内容；重新打包前按 Ctrl-C，PAK 不会被改动");
    }
  }
  if (total_changed == 0) {
    print_error("没有交换任何完整块，未打包，PAK未改动");
    return std::nullopt;
  }
  print_success("总共修改了 " + std::to_string(total_changed) + " 个完整块");
  take_unchanged_tables_out(copies, flat_holder, swapped.outcomes);
  return swapped;
}

// Shows the review before the write-back into `pak`, with the pack-folder files this run
// did not write (`written` are the ones it did), and asks when the review calls for it.
// False, after NOT_WRITTEN, when the user did not agree.
bool review_before_write_back(const std::string& pak, const std::set<std::string>& written,
                              const SwappedTables& swapped, const RunNotes& notes) {
  const OtherPackFiles others = other_pack_folder_files(written);
  WriteBackReview review{.pak_name = visible_text(base_name(pak)),
                         .tables = swapped.outcomes,
                         .rule_results = swapped.rule_results,
                         .skipped_lines = notes.skipped_lines,
                         .warnings = notes.warnings.lines(),
                         .others_written = others.written,
                         .others_left_out = others.left_out,
                         .columns = terminal_columns()};
  print_write_back_review(review);
  if (review_calls_for_confirmation(review) && !agree_to_write_back()) {
    print_pink(NOT_WRITTEN);
    return false;
  }
  return true;
}

// Re-imports the pack folder into `pak` and reads the `changed` tables back from it, as
// reimport_and_read_back does; false, after the lines that say why, when it is not proved.
bool write_back(const std::string& pak, const std::vector<WrittenTable>& changed, std::vector<TableDigest> digests) {
  print_pink("正在打包DAT文件...");
  if (!fileExists(pak)) {
    print_error("所选PAK文件已不存在: " + visible_text(pak));
    return false;
  }
  print_pink("打包到所选PAK文件：" + visible_text(base_name(pak)));
  if (::isatty(STDOUT_FILENO) != 1) {  // at a terminal the re-import's clock shows the time
    play_animation("打包进度", "🎁", std::chrono::milliseconds(30));
  }
  const std::string cmd =
      "./qemu-i386 quickbms -w -r 打包.bms " + shell_quote(pak) + " " + shell_quote(DAT_PACK_VESPER);
  return reimport_and_read_back(cmd, pak, changed, std::move(digests));
}

}  // namespace

void clear_leftovers_of_killed_runs() {
  const std::string journal = write_back_journal_path();
  // The journal that an earlier version kept in the working folder, once the workspace's
  // own is settled.
  const bool journal_believed =
      recover_from_journal(journal) &&
      take_over_old_journal(std::string(WRITE_BACK_JOURNAL_NAME), journal);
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
  const std::vector<WayBackChoice> ways_back =
      way_back != nullptr && selected_pak ? way_back_choices(*selected_pak) : std::vector<WayBackChoice>{};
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
  // At a terminal the entries are counted as they come; elsewhere the animation plays and
  // the archive tool's own lines follow.
  const bool at_terminal = ::isatty(STDOUT_FILENO) == 1;
  if (!at_terminal) {
    play_animation("解包进度", "📦", std::chrono::milliseconds(30));
  }
  const std::string cmd =
      "./qemu-i386 quickbms 解包.bms " + shell_quote(selected_pak) + " " + shell_quote(DAT_UNPACK_VESPER);
  if (at_terminal ? unpack_counting_entries(cmd) : executeCommand(cmd)) {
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
  const std::vector<MatchedFile> matched_files = find_item_tables();
  if (matched_files.empty()) {
    return false;
  }
  const auto copies = copy_tables_to_pack_folder(matched_files);
  if (!copies) {
    return false;
  }
  auto swapped = record_and_swap_tables(copies->tables, config_pairs);
  if (!swapped) {
    return false;
  }
  auto way_back = prepare_way_back(selected_pak, swapped->digests);
  if (!review_before_write_back(selected_pak, copies->written, *swapped, notes) ||
      !write_back(selected_pak, swapped->changed, std::move(swapped->digests))) {
    return false;
  }
  print_success("DAT 打包成功完成！");
  if (way_back) {
    way_back->keep();
  }
  print_run_summary(selected_pak, swapped->outcomes, config_pairs, swapped->rule_results,
                    notes.warnings.lines().size());
  return true;
}

std::optional<PackFolderTables> copy_unpacked_tables_to_pack_folder(const std::vector<std::string>& entries) {
  std::vector<MatchedFile> matched;
  for (const std::string& entry : entries) {
    matched.push_back({join_path(DAT_UNPACK_VESPER, entry), 0.0});
  }
  const auto copies = copy_tables_to_pack_folder(matched);
  if (!copies) {
    return std::nullopt;
  }
  PackFolderTables tables{.tables = {}, .written = copies->written};
  for (const TableCopy& table : copies->tables) {
    tables.tables.push_back({table.relative, table.at_path, table.flat});
  }
  return tables;
}

void warn_of_size_changes(const std::vector<WrittenTable>& tables) {
  for (const ResizedTable& table : resized_tables(tables)) {
    warn_of_size_change(visible_text(base_name(table.entry)), table.before, table.after);
  }
}

OtherPackFiles other_pack_folder_files(const std::set<std::string>& written) {
  const std::string pack_folder(DAT_PACK_VESPER);
  std::vector<std::string> copied_paths;
  for (const std::string& path : written) {
    copied_paths.push_back(path.substr(pack_folder.size()));
  }
  // Of the other files, the re-import takes those named as a file of the PAK, as unpacked.
  const std::vector<std::string> others = files_not_copied(pack_folder, copied_paths);
  const std::vector<std::string> taken =
      others.empty() ? others
                     : files_written_into_pak(others, files_below(std::string(DAT_UNPACK_VESPER)));
  if (!taken.empty()) {
    print_warning("⚠ 打包目录另有 " + std::to_string(taken.size()) + " 个非本次文件会写入PAK");
  }
  OtherPackFiles found{.written = {}, .left_out = others.size() - taken.size()};
  for (const std::string& path : taken) {
    found.written.push_back(visible_text(path));
  }
  return found;
}

bool write_back_tables(const std::string& pak, const std::vector<WrittenTable>& changed,
                       std::vector<TableDigest> digests) {
  return write_back(pak, changed, std::move(digests));
}
