/*
 * Puts kept versions of a PAK's item tables back into it: the originals, or what the last change
 * replaced. Step 5 reads the kept list, picks the tables to write, copies them to the pack folder,
 * puts the kept bytes in those copies and hands them to a WriteBack, which reviews, asks and
 * re-imports. A stage that fails ends the step, so the re-import starts only once every table is
 * ready.
 */
#include "app/way_back.h"

#include <algorithm>

#include "app/step_heading.h"
#include "console/messages.h"
#include "console/terminal.h"
#include "console/visible_text.h"
#include "workspace/folders.h"
#include "workspace/paths.h"

namespace {

// How many warnings and other files the review lists by name.
constexpr std::size_t LISTED = 5;

}  // namespace

std::vector<ReviewLine> way_back_review_lines(const std::string& pak_name,
                                              const std::string& version,
                                              const std::vector<std::string>& tables,
                                              const std::vector<std::string>& warnings,
                                              const OtherPackFiles& others, long long columns) {
  // A width of 48 gives 47; 0, for an unknown width, stays 0 and leaves the lines uncut.
  const long long fitted =
      columns > 1 ? columns - 1 : 0;  // as the swap's review: no line fills its row
  std::vector<ReviewLine> lines;
  const auto add = [&](const std::string& text, bool is_warning = false) {
    lines.push_back({cut_to_columns(text, fitted), is_warning});
  };
  add("  要写入的PAK: " + pak_name);
  add("  " + version);
  for (const std::string& table : tables) {
    add("    " + table);
  }
  add("  本次运行的警告: " + std::to_string(warnings.size()) + " 条");
  // Six warnings give five lines here and a count of one below; exactly five give no count line.
  for (std::size_t i = 0; i < warnings.size() && i < LISTED; ++i) {
    add("    " + warnings[i], /*is_warning=*/true);
  }
  if (warnings.size() > LISTED) {
    add("    另有 " + std::to_string(warnings.size() - LISTED) + " 条警告未列出");
  }
  // These arrive as finished review lines, so they bypass `add` and take `columns` itself, not
  // `fitted`.
  const std::vector<ReviewLine> other_lines =
      other_pack_files_lines(others.written, others.left_out, columns);
  lines.insert(lines.end(), other_lines.begin(), other_lines.end());
  return lines;
}

bool step_5_go_back(const std::string& pak, WayBack which, const RunNotes& notes) {
  const bool originals = which == WayBack::ORIGINALS;
  print_step_heading(originals ? "步骤5: 恢复原版物品表" : "步骤5: 撤销上次修改");
  const std::string folder = kept_folder_of(pak);
  // Never from a list older than the journal's proof: brought up to date, or no way back.
  const KeptOnDisk found = kept_tables_up_to_date(pak, /*save=*/true).found;
  if (found.kind != KeptOnDisk::Kind::BELIEVED) {
    print_error("无法读取还原用的物品表清单" + (found.why.empty() ? "" : "（" + found.why + "）"));
    print_error(WAY_BACK_NOT_WRITTEN);
    return false;
  }
  bool left_some = false;  // a table that stays as it is: the game's own, or changed since
  // No value means the step cannot go on; an empty list means there is nothing to write, which
  // gets its own message below.
  const auto to_write = tables_to_write(found.kept, which, wanted_versions(found.kept, which),
                                        originals ? "原版" : "上次修改之前的内容", left_some);
  if (!to_write) {
    return false;
  }
  if (to_write->empty()) {
    print_pink(std::string(left_some   ? (originals ? "没有可恢复的物品表，" : "没有可撤销的物品表，")
                           : originals ? "物品表都已是原版，"
                                       : "上次修改已撤销，") +
               std::string(WAY_BACK_NOT_WRITTEN));
    return false;
  }
  std::vector<std::string> entries;
  for (const TableDigest& table : *to_write) {
    entries.push_back(table.table);
  }
  const auto copies = copy_tables_to_pack_folder(entries);
  if (!copies) {
    return false;
  }
  if (copies->tables.size() != entries.size()) {  // a table goes back whole or not at all
    print_error(WAY_BACK_NOT_WRITTEN);
    return false;
  }
  const auto tables = put_kept_bytes_in_pack_folder(folder, *copies, *to_write);
  if (!tables) {
    return false;
  }
  if (!move_other_pack_files_out(copies->written)) {  // the re-import writes the named tables alone
    print_error(WAY_BACK_NOT_WRITTEN);
    return false;
  }
  // Undoing an undo is a redo: when the kept list's last run is UNDO, UNDO_LAST gives REDO, and
  // both the wording and the run recorded after the proof follow it.
  const KeptRun run = run_of_way_back(found.kept, which);
  const std::string version = originals            ? "恢复: 原版（" + originals_time(found.kept) + " 保存）"
                              : run == KeptRun::REDO ? "重做: " + found.kept.last_time + " 撤销的修改"
                                                     : "撤销: " + found.kept.last_time + " 那次修改";
  // WriteBack calls this once it has listed the pack folder's other files. It captures locals by
  // reference, which is sound because `run` is called before this function returns.
  const auto review = [&](const OtherPackFiles& others) {
    return ReviewText{way_back_review_lines(visible_text(base_name(pak)), version, shown_table_names(entries),
                                            notes.warnings.lines(), others, terminal_columns()),
                      /*ask=*/true};
  };
  // `rules` stays unset, so the warning about repeating a rule file is skipped and the kept list
  // records no rule file name.
  WriteBack write_back({.pak = pak,
                        .tables = *tables,
                        .copied = copies->written,
                        .review = review,
                        .question = "确定写回PAK吗？[y/N]",
                        .refused = std::string(WAY_BACK_NOT_WRITTEN),
                        .proved = originals              ? "已恢复原版物品表，读回检查一致"
                                  : run == KeptRun::REDO ? "已重做撤销的修改，读回检查一致"
                                                         : "已撤销上次修改，读回检查一致",
                        .run = run});
  // True means the read-back matched, even if updating the kept list afterwards failed with a
  // warning.
  return write_back.run();
}
