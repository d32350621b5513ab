#include "app/write_back.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include <csignal>

#include <unistd.h>

#include "app/known_pak.h"
#include "console/errors.h"
#include "console/messages.h"
#include "console/pause.h"
#include "console/progress_bar.h"
#include "console/terminal.h"
#include "console/unicode_text.h"
#include "console/visible_text.h"
#include "workspace/archive_tools.h"
#include "workspace/folders.h"
#include "workspace/local_time.h"
#include "workspace/pack_limits.h"
#include "workspace/paths.h"

namespace {

// The line typed after `prompt`, or nothing at the end of input (Ctrl-D).
std::optional<std::string> answer_at_terminal(std::string_view prompt) {
  try {
    return pink_input(prompt);
  } catch (const EndOfInput&) {
    end_open_line();  // Ctrl-D left the prompt's line open
    return std::nullopt;
  }
}

// Asks `question` after a review that calls for it. Only y goes on; at the end of input
// the answer is no. When standard input is no terminal, there is no one to ask: the run
// goes on.
bool agree_to_write_back(std::string_view question) {
  if (::isatty(STDIN_FILENO) == 0) {
    return true;
  }
  const auto answer = answer_at_terminal(question);
  if (!answer) {
    return false;
  }
  const std::string_view stripped = strip_whitespace(*answer);
  return stripped == "y" || stripped == "Y";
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

// What became of `pak` when Ctrl-C ended its re-import, after put_back.
std::string pak_after_interrupted_reimport(const std::optional<SafetyCopy>& safety) {
  if (!safety) {
    return "PAK 可能已被打包工具改动（没有打包前备份）";
  }
  return fileExists(safety->copy) ? "PAK 未能恢复，打包前备份在 " + visible_text(safety->copy)
                                  : "PAK 已从打包前备份恢复";
}

// `names`, escaped, joined by "、".
std::string listed_names(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : "、") + visible_text(names[i]);
  }
  return text;
}

// How the PAK's entry of a table that did not read back differs from what was written.
enum class Mismatch { MISSING, UNWRITTEN, SIZE, BYTES };

Mismatch mismatch_of(const ReadBack::Table& table, const TableToWrite& written) {
  if (!table.in_pak) {
    return Mismatch::MISSING;
  }
  if (table.in_pak->digest == written.before.digest) {
    return Mismatch::UNWRITTEN;
  }
  return written.after.size != table.in_pak->size ? Mismatch::SIZE : Mismatch::BYTES;
}

// The table of `tables` at `entry` (the read-back keeps their order).
const TableToWrite& table_at(const std::vector<TableToWrite>& tables, const std::string& entry) {
  return *std::find_if(tables.begin(), tables.end(), [&](const TableToWrite& table) { return table.entry == entry; });
}

bool resized(const TableToWrite& table) { return table.before.size != table.after.size; }

// The journal's word for how a signal ended a run, and the start's words for it.
std::string ended_word(int signal) {
  switch (signal) {
    case SIGHUP:
      return "SIGHUP";
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "signal " + std::to_string(signal);
  }
}

std::string how_it_ended(const std::string& word) {
  if (word == "SIGHUP") {
    return "终端关闭";
  }
  if (word == "SIGTERM") {
    return "被终止";
  }
  if (word == "SIGINT") {
    return "按了Ctrl-C";
  }
  return "被中断";
}

}  // namespace

WriteBack::WriteBack(WriteBackOrder order) : order_(std::move(order)), kept_folder_(kept_folder_of(order_.pak)) {}

WriteBack::~WriteBack() {
  if (kept_) {
    remove_unkept_files(kept_folder_, *kept_);
  }
}

// The archive tool reads through the PAK's whole index: the limit grows with the PAK's
// size and with its entries, as many as the unpack left files or, when it unpacked the
// tables of a known PAK alone, as many as its proof counted.
int WriteBack::time_limit_seconds() const { return pack_time_limit(order_.pak, unpacked_entries(order_.pak)); }

std::vector<WrittenTable> WriteBack::written() const {
  std::vector<WrittenTable> written;
  for (const TableToWrite& table : order_.tables) {
    written.push_back({table.entry, table.copy});
  }
  return written;
}

namespace {

// Brings the kept list of the PAK the journal names up to date with its proof before a new
// journal replaces it; cut to the bytes kept when some are gone, with a warning.
void settle_kept_list_of_journal() {
  const JournalOnDisk journal = read_journal(write_back_journal_path());
  if (journal.kind != JournalOnDisk::Kind::BELIEVED || journal.journal.tables.empty()) {
    return;
  }
  const KeptUpToDate up_to_date = kept_tables_up_to_date(journal.journal.pak, /*save=*/true);
  if (!up_to_date.short_of_bytes) {
    return;
  }
  std::string why;
  if (!save_kept_tables(kept_folder_of(journal.journal.pak), *up_to_date.short_of_bytes, why)) {
    print_warning("⚠ 无法更新还原用的物品表清单（" + why + "）");
  } else {
    print_warning("⚠ " + visible_text(journal.journal.time) + " 那次修改前的物品表已丢失，不能撤销");
  }
}

}  // namespace

std::vector<TableDigest> WriteBack::digests() const {
  std::vector<TableDigest> digests;
  for (const TableToWrite& table : order_.tables) {
    digests.push_back({table.entry, table.before.digest, table.after.digest});
  }
  return digests;
}

bool WriteBack::run() {
  if (state_ != State::NEW) {  // one write-back, walked once
    return state_ == State::KEPT;
  }
  if (!review_and_ask()) {
    state_ = State::NOT_WRITTEN;
    return false;
  }
  state_ = State::REVIEWED;
  print_pink("正在打包DAT文件...");
  if (!fileExists(order_.pak)) {
    print_error("所选PAK文件已不存在: " + visible_text(order_.pak));
    state_ = State::NOT_WRITTEN;
    return false;
  }
  print_pink("打包到所选PAK文件：" + visible_text(base_name(order_.pak)));
  if (::isatty(STDOUT_FILENO) != 1) {  // at a terminal the re-import's clock shows the time
    play_animation("打包进度", "🎁", std::chrono::milliseconds(30));
  }
  if (!reimport_and_read_back()) {
    return false;
  }
  print_success("DAT 打包成功完成！");
  if (!order_.proved.empty()) {
    print_success(order_.proved);
  }
  keep_way_back();
  return true;
}

// Keeps each table's bytes before the write-back aside in the PAK's folder of kept tables
// (and says in one line when they are new originals: a game update), then shows the
// review and asks when it calls for it. False, after the refusal, when the user did not
// agree. Without room for the kept bytes, a warning, and the write-back goes on.
bool WriteBack::review_and_ask() {
  const bool resizes = std::any_of(order_.tables.begin(), order_.tables.end(), resized);
  settle_kept_list_of_journal();
  const KeptOnDisk found = resizes ? KeptOnDisk{} : kept_tables_up_to_date(order_.pak, /*save=*/true).found;
  if (resizes) {
    // Nothing is kept aside for a write-back that stops after its review.
  } else if (found.kind == KeptOnDisk::Kind::NOT_BELIEVED) {
    print_warning("⚠ 还原用的物品表清单无法读取（" + found.why + "），这次修改之后不能撤销");
  } else {
    KeptTables kept = kept_with_last_proof(
        found.kind == KeptOnDisk::Kind::BELIEVED ? found.kept : KeptTables{.pak = std::string(base_name(order_.pak))},
        order_.pak);
    std::vector<std::string> new_originals;
    static_cast<void>(kept_after_proved_run(kept, digests_and_found(), "", &new_originals));
    kept_ = std::move(kept);  // from here, what is kept aside goes unless the list names it
    std::vector<TableDigest> to_keep = digests();
    for (const TableDigest& found_one : order_.found) {
      if (std::find(new_originals.begin(), new_originals.end(), found_one.table) != new_originals.end()) {
        to_keep.push_back(found_one);
      }
    }
    for (const TableDigest& table : to_keep) {
      std::string why;
      if (!keep_table_bytes(kept_folder_, join_path(DAT_UNPACK_VESPER, table.table), table.before, why)) {
        print_warning("⚠ 无法保存还原用的物品表（" + why + "），这次修改之后不能撤销");
        remove_unkept_files(kept_folder_, *kept_);
        kept_.reset();
        new_originals.clear();
        break;
      }
    }
    if (!new_originals.empty()) {
      std::string names;
      for (const std::string& name : shown_table_names(new_originals)) {
        names += (names.empty() ? "" : "、") + name;
      }
      print_pink(names + " 与保存的原版不同，记为新原版");
    }
  }
  if (!resizes && order_.rules && repeats_last_swap(order_.pak, *order_.rules, order_.tables)) {
    print_warning("⚠ 这个规则文件上次已用过，再用一次不会撤销");
    print_pink("  要撤销，请在配置菜单选「撤销…的替换」");
  }
  const OtherPackFiles others = other_pack_folder_files(order_.copied);
  other_files_written_ = !others.written.empty();
  const ReviewText review = order_.review(others);
  std::cout << '\n';
  print_pink("写回前检查");
  for (const ReviewLine& line : review.lines) {
    if (line.is_warning) {
      print_warning_again(line.text);
    } else {
      print_pink(line.text);
    }
  }
  if (resizes) {  // at a terminal and from a pipe alike: there is nothing to ask
    const long long columns = terminal_columns();  // after the "✗ " of an error line
    for (const std::string& line : size_refusal_lines(order_.tables, columns > 2 ? columns - 2 : 0)) {
      print_error(line);
    }
    print_error(order_.refused);
    print_pink("提示: 请用两个ID位数相同的规则");
    return false;
  }
  if (review.ask && !agree_to_write_back(order_.question)) {
    print_pink(order_.refused);
    return false;
  }
  return true;
}

// Re-imports the pack folder into the PAK under the time limit, syncs the PAK to the
// storage and reads the tables back from it. The PAK is kept beside itself first, and put
// back unless every table reads back as written (also on Ctrl-C). The journal names both
// before the archive tool starts and follows the write-back to its end. True only when
// proved; false after the lines that say why, also when no copy could be made and the
// user did not agree to go on without (the archive tool is then not started).
bool WriteBack::reimport_and_read_back() {
  journal_ = write_back_journal_for(write_back_journal_path(), order_.pak);
  safety_ = keep_safety_copy(order_.pak, &journal_);
  if (safety_) {
    state_ = State::COPIED;
  } else {
    if (!journal_.copy.empty()) {  // it named a copy that did not come to stay: the PAK is untouched
      record_in_journal(journal_, journal_record_over);
    }
    if (!agree_to_reimport_without_copy()) {
      print_error(NOT_WRITTEN_TABLES_STAY);
      state_ = State::NOT_WRITTEN;
      return false;
    }
    journal_ = write_back_journal_for(journal_.path, order_.pak);
    save_started_journal(journal_);
    state_ = State::JOURNALED;
  }
  const std::string cmd = "./qemu-i386 quickbms -w -r 打包.bms " + shell_quote(order_.pak) + " " +
                          shell_quote(DAT_PACK_VESPER);
  const int limit = time_limit_seconds();
  LimitedRun run;
  std::optional<FileDigest> synced;  // what the PAK holds on the storage after the archive tool
  std::string sync_failure;
  std::optional<ReadBack> check;
  try {
    {
      const CommandClock clock("正在执行打包操作...");  // at a terminal a clock, until the outcome
      run = run_with_time_limit(cmd, limit);
    }
    if (run.outcome == LimitedRun::Outcome::Finished && run.status == 0) {
      state_ = State::REIMPORTED;
      const CommandClock clock("正在读回写入的物品表...");
      // The archive tool leaves its pages to the system: a power cut before they are on the
      // storage would keep part of them after the copy is gone.
      synced = sync_file(journal_.pak_file, sync_failure);
      if (synced) {
        state_ = State::SYNCED;
        check = read_back_tables(order_.pak, written(), std::string(READ_BACK_FOLDER), limit);
        state_ = check->ran ? State::READ_BACK : state_;
      }
    }
  } catch (UnhandledError& error) {
    if (!safety_ || put_back(*safety_)) {
      // The next start tells of it: the terminal may be gone. Ctrl-C may have gone to the
      // archive tool's group alone, so the signal is the interrupt's, not the handler's.
      if (const auto* interrupt = dynamic_cast<const KeyboardInterrupt*>(&error)) {
        journal_.ended = ended_word(interrupt->signal());
      }
      record_in_journal(journal_, journal_record_over);
    }
    state_ = State::PUT_BACK;
    error.set_aftermath(pak_after_interrupted_reimport(safety_));
    throw;
  }
  if (check && read_back_proves(*check, order_.tables)) {
    return settle_proof(*synced);
  }
  if (sync_failure.empty()) {
    report_failure(run, check);
  } else {
    print_error("PAK未能写到存储上: " + sync_failure);
  }
  if (!safety_ || put_back(*safety_)) {
    record_in_journal(journal_, journal_record_over);
  }
  state_ = State::PUT_BACK;
  if (!safety_) {
    print_error("没有打包前备份，PAK 可能已损坏");
  }
  if (sync_failure.empty()) {
    advise_after_failure(run, check);
    for (const std::string& line : archive_tool_advice(run, limit)) {
      print_pink(line);
    }
  }
  return false;
}

// Proved: the PAK holds every table as written, on the storage. The journal says so, with
// the tables' digests and the PAK's, before the safety copy goes, so that no later start
// undoes it; when it cannot, the copy moves to a name that tells the next start.
bool WriteBack::settle_proof(const FileDigest& synced) {
  state_ = State::PROVED;
  // With the proof, what a later run needs to take the item tables of these bytes alone;
  // other pack-folder files written in too may have made a table of an entry: none then.
  journal_.entries = unpacked_entries(order_.pak);
  journal_.found = other_files_written_ ? std::vector<std::string>{} : unpacked_item_tables();
  std::string why;
  journal_.rules = order_.rules;
  if (!journal_record_proved(journal_, digests(), synced, why)) {
    if (safety_) {
      keep_copy_of_unrecorded_proof(*safety_, why);
    } else {
      print_warning("⚠ 无法更新打包日志（" + why + "）");
    }
    return true;
  }
  if (!safety_ || drop(*safety_)) {
    record_in_journal(journal_, journal_record_over);
  }
  return true;
}

// After the proof: the kept list names the bytes kept aside, from the proof's tables. A
// warning when it cannot be written; the PAK is written all the same.
void WriteBack::keep_way_back() {
  state_ = State::KEPT;
  if (!kept_) {
    return;
  }
  const KeptTables before = std::move(*kept_);
  kept_.reset();
  std::string why;
  const KeptTables after =
      kept_after_proved_run(before, digests_and_found(), journal_.time, nullptr, order_.run,
                            order_.rules ? order_.rules->file : "");
  if (!save_kept_tables(kept_folder_, after, why)) {
    // The list on disk may be the new one all the same: what it may name stays, and the
    // next save removes what it does not.
    print_warning("⚠ 无法更新还原用的物品表清单（" + why + "），这次修改之后不能撤销");
  }
}

// The failure, in red, before the PAK is put back: the re-import's end, or what the
// read-back found wrong with each table (or why it could not read back), and the tables
// whose size changed, the likely cause of a refused re-import.
void WriteBack::report_failure(const LimitedRun& run, const std::optional<ReadBack>& check) const {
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
    for (const TableToWrite& table : order_.tables) {
      if (resized(table)) {
        print_error("  " + visible_text(table.entry) + " 大小变了: " + std::to_string(table.before.size) +
                    " → " + std::to_string(table.after.size) + " 字节");
      }
    }
    return;
  }
  if (!check->ran) {
    print_error("读回检查失败: " + check->error);
    return;
  }
  std::vector<std::string> unwritten;
  for (const ReadBack::Table& table : check->tables) {
    if (!table.equal && mismatch_of(table, table_at(order_.tables, table.entry)) == Mismatch::UNWRITTEN) {
      unwritten.push_back(table.entry);
    }
  }
  if (!unwritten.empty()) {
    print_error("打包工具没有写入 " + std::to_string(unwritten.size()) + " 个物品表: " + listed_names(unwritten));
  }
  for (const ReadBack::Table& table : check->tables) {
    const TableToWrite& written = table_at(order_.tables, table.entry);
    if (table.equal && resized(written)) {
      print_error(visible_text(table.entry) + " 读回一致，但大小变了: " + std::to_string(written.before.size) +
                  " → " + std::to_string(written.after.size) + " 字节，PAK索引仍是旧的");
    }
  }
  for (const ReadBack::Table& table : check->tables) {
    if (table.equal) {
      continue;
    }
    const TableToWrite& written = table_at(order_.tables, table.entry);
    const std::string name = visible_text(table.entry);
    switch (mismatch_of(table, written)) {
      case Mismatch::MISSING:
        print_error("PAK中没有物品表 " + name);
        break;
      case Mismatch::UNWRITTEN:
        break;
      case Mismatch::SIZE:
        print_error("打包工具写入的 " + name + " 大小不对: PAK中 " + std::to_string(table.in_pak->size) +
                    " 字节，改好的是 " + std::to_string(written.after.size) + " 字节");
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
void WriteBack::advise_after_failure(const LimitedRun& run, const std::optional<ReadBack>& check) const {
  if (check && !check->ran) {
    print_archive_tool_output("读回时打包工具最后的输出:", check->output_tail);
    return;
  }
  bool any_resized = std::any_of(order_.tables.begin(), order_.tables.end(), resized);
  bool unwritten = false;
  if (check) {
    for (const ReadBack::Table& table : check->tables) {
      if (!table.equal) {
        const Mismatch mismatch = mismatch_of(table, table_at(order_.tables, table.entry));
        any_resized |= mismatch == Mismatch::SIZE;
        unwritten |= mismatch == Mismatch::UNWRITTEN;
      }
    }
  }
  if (any_resized) {
    print_pink("提示: 打包工具只能写入大小不变的物品表");
    print_pink("  请用两个ID长度相同的规则；两条规则新值相同时，在重复检查时选 1");
  } else if (unwritten) {
    print_pink("提示: 打包目录文件名须与PAK条目相同(见打包.bms)");
  }
  print_archive_tool_output("打包工具最后的输出:", run.output_tail);
}

// The digests of the tables written, then those of the tables found and left as they were.
std::vector<TableDigest> WriteBack::digests_and_found() const {
  std::vector<TableDigest> all = digests();
  for (const TableDigest& found : order_.found) {
    if (std::none_of(all.begin(), all.end(), [&](const TableDigest& each) { return each.table == found.table; })) {
      all.push_back({found.table, found.before, found.before});
    }
  }
  return all;
}

std::string kept_folder_of(const std::string& pak) { return kept_tables_folder(KEPT_TABLES_FOLDER, pak); }

KeptTables kept_with_last_proof(KeptTables kept, const std::string& pak) {
  const JournalOnDisk found = read_journal(write_back_journal_path());
  if (found.kind != JournalOnDisk::Kind::BELIEVED || found.journal.pak != pak) {
    return kept;
  }
  for (const TableDigest& table : found.journal.tables) {
    if (std::find(kept.written.begin(), kept.written.end(), table.after) == kept.written.end()) {
      kept.written.push_back(table.after);
    }
  }
  return kept;
}

KeptRun run_of_write_back(const KeptTables& kept, const std::vector<TableDigest>& tables) {
  bool restore = true;
  bool reverse = !kept.last.empty();
  bool any = false;
  for (const TableDigest& table : tables) {
    if (table.before == table.after) {
      continue;
    }
    any = true;
    restore = restore && std::any_of(kept.originals.begin(), kept.originals.end(), [&](const KeptVersion& original) {
      return original.table == table.table && original.digest == table.after;
    });
    reverse = reverse && std::any_of(kept.last.begin(), kept.last.end(), [&](const TableDigest& last) {
      return last.table == table.table && last.before == table.after && last.after == table.before;
    });
  }
  if (any && reverse) {
    return kept.last_run == KeptRun::UNDO ? KeptRun::REDO : KeptRun::UNDO;
  }
  return any && restore ? KeptRun::RESTORE : KeptRun::SWAP;
}

KeptUpToDate kept_tables_up_to_date(const std::string& pak, bool save) {
  const std::string folder = kept_folder_of(pak);
  KeptUpToDate result{read_kept_tables(folder), std::nullopt};
  if (result.found.kind == KeptOnDisk::Kind::NOT_BELIEVED) {
    return result;
  }
  const JournalOnDisk journal = read_journal(write_back_journal_path());
  if (journal.kind != JournalOnDisk::Kind::BELIEVED || kept_folder_of(journal.journal.pak) != folder) {
    return result;
  }
  std::vector<TableDigest> changed;
  for (const TableDigest& table : journal.journal.tables) {
    if (table.before != table.after) {
      changed.push_back(table);
    }
  }
  const KeptTables& kept = result.found.kept;
  const bool listed = result.found.kind == KeptOnDisk::Kind::BELIEVED;
  // A list of version 1 kept its own time: it agrees when it holds the same tables.
  const bool agrees = changed.empty() ||
                      (listed && (kept.last_time == journal.journal.time || (kept.version == 1 && kept.last == changed)));
  if (agrees) {
    if (listed) {
      result.found.kept = kept_with_last_proof(std::move(result.found.kept), pak);
    }
    return result;
  }
  const KeptTables before = listed ? kept : KeptTables{.pak = std::string(base_name(pak))};
  KeptTables caught_up = kept_after_proved_run(before, journal.journal.tables, journal.journal.time, nullptr,
                                               run_of_write_back(before, journal.journal.tables));
  const std::vector<std::uint64_t> missing = missing_kept_bytes(folder, caught_up);
  if (!missing.empty()) {
    const auto is_missing = [&](std::uint64_t digest) {
      return std::find(missing.begin(), missing.end(), digest) != missing.end();
    };
    KeptTables short_of_bytes = caught_up;
    short_of_bytes.last_time.clear();
    short_of_bytes.last_run = KeptRun::RUN;
    short_of_bytes.last_rules.clear();
    short_of_bytes.last.clear();
    std::erase_if(short_of_bytes.originals, [&](const KeptVersion& original) { return is_missing(original.digest); });
    result.short_of_bytes = std::move(short_of_bytes);
    result.found = {KeptOnDisk::Kind::NOT_BELIEVED, {}, "上次修改前的物品表未保存完整"};
    return result;
  }
  if (save) {
    std::string why;
    if (!save_kept_tables(folder, caught_up, why)) {
      result.found = {KeptOnDisk::Kind::NOT_BELIEVED, {}, why};
      return result;
    }
  }
  result.found = {KeptOnDisk::Kind::BELIEVED, std::move(caught_up), ""};
  return result;
}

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

bool swaps_back(const LastWriteBack& last, const TableDigest& table) {
  return std::any_of(last.changed.begin(), last.changed.end(), [&](const TableDigest& earlier) {
    return earlier.table == table.table && earlier.after == table.before && earlier.before == table.after &&
           table.before != table.after;
  });
}

std::vector<std::string> size_refusal_lines(const std::vector<TableToWrite>& tables, long long columns) {
  std::vector<std::string> lines;
  for (const TableToWrite& table : tables) {
    if (!resized(table)) {
      continue;
    }
    if (lines.empty()) {
      lines.push_back("物品表大小会变，不能写回:");
    }
    lines.push_back("  " + visible_text(table.entry));
    lines.push_back("    " + std::to_string(table.before.size) + " → " + std::to_string(table.after.size) + " 字节");
    const std::size_t listed = std::min(table.resizing_rules.size(), LISTED_RESIZING_RULES);
    for (std::size_t i = 0; i < listed; ++i) {
      lines.push_back("    改变长度: " + table.resizing_rules[i]);
    }
    if (table.resizing_rules.size() > listed) {
      lines.push_back("    另有 " + std::to_string(table.resizing_rules.size() - listed) + " 条规则");
    }
  }
  if (!lines.empty()) {
    lines.push_back("打包工具只能原位写入，PAK索引不随大小更新");
  }
  for (std::string& line : lines) {
    line = cut_to_columns(line, columns);
  }
  return lines;
}

bool read_back_proves(const ReadBack& check, const std::vector<TableToWrite>& tables) {
  if (!check.proved()) {
    return false;
  }
  return std::none_of(check.tables.begin(), check.tables.end(), [&](const ReadBack::Table& table) {
    const auto written = std::find_if(tables.begin(), tables.end(),
                                      [&](const TableToWrite& one) { return one.entry == table.entry; });
    return written == tables.end() || resized(*written);
  });
}

bool repeats_last_swap(const std::string& pak, const AppliedRules& rules, const std::vector<TableToWrite>& tables) {
  const JournalOnDisk found = read_journal(write_back_journal_path());
  if (found.kind != JournalOnDisk::Kind::BELIEVED || found.journal.pak != pak || !found.journal.rules ||
      found.journal.rules->digest != rules.digest || found.journal.state == WriteBackState::STARTED ||
      tables.empty()) {
    return false;
  }
  // Every table holds what the last one wrote, and one at least does not go back to what it
  // found: a swap that turns every table back is an undo, warned of as such.
  const std::vector<TableDigest>& last = found.journal.tables;
  bool all_back = true;
  for (const TableToWrite& table : tables) {
    const auto earlier = std::find_if(last.begin(), last.end(), [&](const TableDigest& one) {
      return one.table == table.entry && one.after == table.before.digest;
    });
    if (earlier == last.end()) {
      return false;
    }
    all_back = all_back && earlier->before == table.after.digest;
  }
  return !all_back;
}

void tell_of_run_ended_by_signal() {
  JournalOnDisk found = read_journal(write_back_journal_path());
  if (found.kind != JournalOnDisk::Kind::BELIEVED || found.journal.ended.empty()) {
    return;
  }
  print_warning("⚠ 上次打包时" + how_it_ended(found.journal.ended) + "，PAK已恢复，修改未写入");
  found.journal.ended.clear();
  std::string why;  // when it cannot be dropped, the next start says it again
  static_cast<void>(save_journal(found.journal, why));
}
