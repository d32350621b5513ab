#include "app/way_back.h"

#include <algorithm>

#include "app/step_heading.h"
#include "console/messages.h"
#include "console/terminal.h"
#include "console/visible_text.h"
#include "workspace/file_io.h"
#include "workspace/folders.h"
#include "workspace/paths.h"

namespace {

// The line of a way back that stops before the re-import.
constexpr std::string_view NOT_WRITTEN = "未打包，PAK未改动";
// How many warnings and other files the review lists by name.
constexpr std::size_t LISTED = 5;

std::string shown_name(const std::string& table) { return visible_text(base_name(table)); }

// The tables of `wanted` that do not hold their version in the unpack folder, with their
// digests now and then; nothing, after the error line, when one is missing or cannot go
// back.
std::optional<std::vector<TableDigest>> tables_to_write(const KeptTables& kept, WayBack which,
                                                        const std::vector<WantedVersion>& wanted,
                                                        std::string_view version) {
  std::vector<TableDigest> to_write;
  for (const WantedVersion& table : wanted) {
    std::string why;
    const auto now = digest_of_file(join_path(DAT_UNPACK_VESPER, table.table), why);
    if (!now) {
      print_error("PAK 中没有可读的 " + visible_text(table.table) + ": " + why);
      print_error(NOT_WRITTEN);
      return std::nullopt;
    }
    if (now->digest == table.digest) {
      print_pink("  " + visible_text(base_name(table.table)) + " 已是" + std::string(version));
      continue;
    }
    if (const std::string why_not = why_not_back(kept, which, table.table, now->digest);
        !why_not.empty()) {
      print_error(why_not);
      if (which == WayBack::ORIGINALS) {  // a game update: its tables are the originals now
        print_pink("  游戏可能已更新；下次修改会把它记为原版");
      }
      print_error(NOT_WRITTEN);
      return std::nullopt;
    }
    to_write.push_back({table.table, now->digest, table.digest});
  }
  return to_write;
}

// Puts the kept bytes of each table of `to_write` in its pack-folder copies: the tables
// to write back. Nothing, after the error line, when a kept version is gone or not what
// was kept.
std::optional<std::vector<TableToWrite>> put_kept_bytes_in_pack_folder(const std::string& folder,
                                                                       const PackFolderCopies& copies,
                                                                       const std::vector<TableDigest>& to_write) {
  std::vector<TableToWrite> tables;
  for (const PackFolderTable& copy : copies.tables) {
    const auto table = std::find_if(to_write.begin(), to_write.end(), [&](const TableDigest& each) {
      return each.table == copy.entry;
    });
    const std::string kept = kept_bytes_path(folder, table->after);
    tables.push_back({copy.entry, copy.at_path, copy.unpacked, {}});
    for (const std::string& dest : {copy.at_path, copy.flat}) {
      std::string why;
      FileDigest read;
      if (dest.empty()) {
        continue;
      }
      if (!copy_file_with_metadata(kept, dest, why, &read, {}, Durability::WHOLE) || read.digest != table->after) {
        print_error("保存的 " + shown_name(copy.entry) + " 已损坏或丢失" + (why.empty() ? "" : ": " + why));
        print_error(NOT_WRITTEN);
        return std::nullopt;
      }
      if (dest == copy.at_path) {
        tables.back().after = read;
      }
    }
  }
  return tables;
}

}  // namespace

std::vector<ReviewLine> way_back_review_lines(const std::string& pak_name,
                                              const std::string& version,
                                              const std::vector<std::string>& tables,
                                              const std::vector<std::string>& warnings,
                                              const OtherPackFiles& others, long long columns) {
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
  for (std::size_t i = 0; i < warnings.size() && i < LISTED; ++i) {
    add("    " + warnings[i], /*is_warning=*/true);
  }
  if (warnings.size() > LISTED) {
    add("    另有 " + std::to_string(warnings.size() - LISTED) + " 条警告未列出");
  }
  const std::vector<ReviewLine> other_lines =
      other_pack_files_lines(others.written, others.left_out, columns);
  lines.insert(lines.end(), other_lines.begin(), other_lines.end());
  return lines;
}

bool step_5_go_back(const std::string& pak, WayBack which, const RunNotes& notes) {
  const bool originals = which == WayBack::ORIGINALS;
  print_step_heading(originals ? "步骤5: 恢复原版物品表" : "步骤5: 撤销上次修改");
  const std::string folder = kept_folder_of(pak);
  const KeptOnDisk found = read_kept_tables(folder);
  if (found.kind != KeptOnDisk::Kind::BELIEVED) {
    print_error("无法读取还原用的物品表清单" + (found.why.empty() ? "" : "（" + found.why + "）"));
    return false;
  }
  const auto to_write = tables_to_write(kept_with_last_proof(found.kept, pak), which,
                                        wanted_versions(found.kept, which),
                                        originals ? "原版" : "上次修改之前的内容");
  if (!to_write) {
    return false;
  }
  if (to_write->empty()) {
    print_pink(std::string(originals ? "物品表都已是原版，" : "上次修改已撤销，") +
               std::string(NOT_WRITTEN));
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
    print_error(NOT_WRITTEN);
    return false;
  }
  const auto tables = put_kept_bytes_in_pack_folder(folder, *copies, *to_write);
  if (!tables) {
    return false;
  }
  for (const TableToWrite& table : *tables) {
    warn_of_size_change(shown_name(table.entry), table.before.size, table.after.size);
  }
  const std::string version = originals ? "恢复: 原版（" + originals_time(found.kept) + " 保存）"
                                        : "撤销: " + found.kept.last_time + " 那次修改";
  const auto review = [&](const OtherPackFiles& others) {
    return ReviewText{way_back_review_lines(visible_text(base_name(pak)), version, shown_table_names(entries),
                                            notes.warnings.lines(), others, terminal_columns()),
                      /*ask=*/true};
  };
  WriteBack write_back({.pak = pak,
                        .tables = *tables,
                        .copied = copies->written,
                        .review = review,
                        .question = "确定写回PAK吗？[y/N]",
                        .refused = std::string(NOT_WRITTEN),
                        .proved = originals ? "已恢复原版物品表，读回检查一致" : "已撤销上次修改，读回检查一致"});
  return write_back.run();
}
