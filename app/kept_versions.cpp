/*
 * Works out what can be put back into a PAK and prepares the bytes for it, telling versions of a
 * table apart by digest. The choices come from the kept list, way_back_label words them, and
 * wanted_versions turns the chosen one into a target digest for each table. tables_to_write
 * compares those targets with the unpacked files and picks the tables that may change;
 * put_kept_bytes_in_pack_folder then lays the kept bytes over the copies made of those tables.
 * Either of these two steps returns nullopt to stop the way back before the PAK is written.
 */
#include "app/kept_versions.h"

#include <algorithm>

#include "console/unicode_text.h"
#include "console/visible_text.h"
#include "workspace/file_io.h"
#include "workspace/folders.h"
#include "workspace/paths.h"

namespace {

// A kept time without its year: "12-18 04:14:05".
std::string without_year(const std::string& time) { return time.size() > 5 ? time.substr(5) : time; }

// The longest start of `text` (escaped for the screen) that fits `columns`, "…" at its end
// when cut.
std::string fitted(const std::string& text, std::size_t columns) {
  const std::string shown = visible_text(text);
  if (display_width(shown) <= columns) {
    return shown;
  }
  std::string cut;
  std::size_t at = 0;
  while (at < shown.size()) {
    // Takes one whole UTF-8 character: bytes of the form 10xxxxxx continue the character before
    // them, so the cut cannot leave half of one.
    std::size_t next = at + 1;
    while (next < shown.size() && (static_cast<unsigned char>(shown[next]) & 0xC0) == 0x80) {
      ++next;
    }
    // The 1 keeps a column free for the "…". With 12 columns, a name of 15 ASCII letters is cut to
    // 11 letters and the mark.
    if (display_width(cut + shown.substr(at, next - at)) + 1 > columns) {
      break;
    }
    cut += shown.substr(at, next - at);
    at = next;
  }
  return cut + "…";
}

}  // namespace

std::string originals_time(const KeptTables& kept) {
  std::string newest;
  for (const KeptVersion& original : kept.originals) {
    // Comparing as text finds the latest time because the year comes first and the parts have a
    // fixed width. With no originals the result stays empty.
    newest = std::max(newest, original.time);
  }
  return newest;
}

std::string way_back_label(const KeptTables& kept, WayBack which) {
  if (which == WayBack::ORIGINALS) {
    return "恢复原版物品表（" + originals_time(kept) + " 保存）";
  }
  const std::string time = without_year(kept.last_time);
  switch (kept.last_run) {
    case KeptRun::SWAP: {
      if (kept.last_rules.empty()) {
        return "撤销 " + time + " 的替换";
      }
      const std::string head = "撤销 " + time + " 的替换（";
      // The 2 is the width of the closing "）". A head such as "撤销 12-18 04:14:05 的替换（" takes 28
      // columns, which leaves 42 - 28 - 2 = 12 for the name.
      return head + fitted(kept.last_rules, WAY_BACK_LABEL_COLUMNS - display_width(head) - 2) + "）";
    }
    case KeptRun::UNDO:
      return "重做 " + time + " 撤销的修改";
    case KeptRun::REDO:
      return "撤销 " + time + " 的重做";
    case KeptRun::RESTORE:
      return "撤销 " + time + " 的恢复原版";
    // Leaves the switch for the general line below, which shows the time with its year.
    case KeptRun::RUN:
      break;
  }
  return "撤销上次修改（" + kept.last_time + " 那次）";
}

KeptRun run_of_way_back(const KeptTables& kept, WayBack which) {
  if (which == WayBack::ORIGINALS) {
    return KeptRun::RESTORE;
  }
  // Anything but an undo is undone, a redo too, so using this choice again and again swaps between
  // two states.
  return kept.last_run == KeptRun::UNDO ? KeptRun::REDO : KeptRun::UNDO;
}

std::vector<WayBackChoice> way_back_choices(const std::string& pak, std::string* unreadable) {
  const KeptOnDisk found = kept_tables_up_to_date(pak, /*save=*/false).found;
  std::vector<WayBackChoice> choices;
  // In the other cases `unreadable` is left untouched, so a caller that tests it must pass it in
  // empty.
  if (found.kind == KeptOnDisk::Kind::NOT_BELIEVED && unreadable != nullptr) {
    *unreadable = "还原用的物品表清单无法读取，不能撤销或恢复";
  }
  if (found.kind != KeptOnDisk::Kind::BELIEVED) {
    return choices;
  }
  if (!found.kept.originals.empty()) {
    choices.push_back({WayBack::ORIGINALS, way_back_label(found.kept, WayBack::ORIGINALS)});
  }
  if (!found.kept.last_time.empty()) {
    choices.push_back({WayBack::UNDO_LAST, way_back_label(found.kept, WayBack::UNDO_LAST)});
  }
  return choices;
}

std::vector<WantedVersion> wanted_versions(const KeptTables& kept, WayBack which) {
  std::vector<WantedVersion> wanted;
  if (which == WayBack::ORIGINALS) {
    for (const KeptVersion& original : kept.originals) {
      wanted.push_back({original.table, original.digest});
    }
  } else {
    for (const TableDigest& table : kept.last) {
      // `before` is the digest from before the last run, so a record {table, 1, 2} asks for 1.
      wanted.push_back({table.table, table.before});
    }
  }
  return wanted;
}

std::string why_not_back(const KeptTables& kept, WayBack which, const std::string& table,
                         std::uint64_t now) {
  if (which == WayBack::ORIGINALS) {
    // Looks for `now` among all the digests written, whichever table they were written to.
    const bool tool_wrote =
        std::find(kept.written.begin(), kept.written.end(), now) != kept.written.end();
    return tool_wrote ? "" : visible_text(base_name(table)) + " 是游戏自带的，保持不变";
  }
  const auto last =
      std::find_if(kept.last.begin(), kept.last.end(),
                   [&](const TableDigest& written) { return written.table == table; });
  // Path and digest must both match: with {table, 1, 2} recorded, a table now at 2 goes back,
  // while one at 3, or one without a record, stays.
  return last != kept.last.end() && last->after == now
             ? ""
             : visible_text(base_name(table)) + " 已不是上次写入的，保持不变";
}

std::optional<std::vector<TableDigest>> tables_to_write(const KeptTables& kept, WayBack which,
                                                        const std::vector<WantedVersion>& wanted,
                                                        std::string_view version, bool& left_some) {
  std::vector<TableDigest> to_write;
  for (const WantedVersion& table : wanted) {
    std::string why;
    const auto now = digest_of_file(join_path(DAT_UNPACK_VESPER, table.table), why);
    if (!now) {
      print_error("PAK 中没有可读的 " + visible_text(table.table) + ": " + why);
      print_error(WAY_BACK_NOT_WRITTEN);
      return std::nullopt;
    }
    // Must come before why_not_back, which would call a table already at its original the game's
    // own, or one already undone changed since. Such a table does not set `left_some`.
    if (now->digest == table.digest) {
      print_pink("  " + visible_text(base_name(table.table)) + " 已是" + std::string(version));
      continue;
    }
    if (const std::string why_not = why_not_back(kept, which, table.table, now->digest);
        !why_not.empty()) {  // a game update, say: the table stays as the game has it
      print_pink("  " + why_not);
      left_some = true;
      continue;
    }
    // For an undo this is the last run's record turned round: {table, 1, 2} gives {table, 2, 1}.
    // An empty list means that nothing needs writing, unlike nullopt.
    to_write.push_back({table.table, now->digest, table.digest});
  }
  return to_write;
}

std::optional<std::vector<TableToWrite>> put_kept_bytes_in_pack_folder(const std::string& folder,
                                                                       const PackFolderCopies& copies,
                                                                       const std::vector<TableDigest>& to_write) {
  std::vector<TableToWrite> tables;
  for (const PackFolderTable& copy : copies.tables) {
    // `copies` must hold only entries of `to_write`, as the record found here is used directly.
    const auto table = std::find_if(to_write.begin(), to_write.end(), [&](const TableDigest& each) {
      return each.table == copy.entry;
    });
    const std::string kept = kept_bytes_path(folder, table->after);
    tables.push_back({copy.entry, copy.at_path, copy.unpacked, {}});
    // The flat copy is empty when a path copy already has its place. Where two tables share a flat
    // name, the later one's bytes stay, as when the copies were made.
    for (const std::string& dest : {copy.at_path, copy.flat}) {
      std::string why;
      FileDigest read;
      if (dest.empty()) {
        continue;
      }
      // A copy can succeed and still carry damaged bytes, so the digest read must be the one
      // wanted. Copies replaced before a failure stay replaced, so the caller must not re-import
      // after nullopt.
      if (!copy_file_with_metadata(kept, dest, why, &read, {}, Durability::WHOLE) || read.digest != table->after) {
        print_error("保存的 " + visible_text(base_name(copy.entry)) + " 已损坏或丢失" + (why.empty() ? "" : ": " + why));
        print_error(WAY_BACK_NOT_WRITTEN);
        return std::nullopt;
      }
      if (dest == copy.at_path) {
        tables.back().after = read;
      }
    }
  }
  return tables;
}
