// What the way back can put back into a PAK from the tables kept for it (see WriteBack):
// the choices of the rule-file menu, the version of each table a choice wants, and why a
// table cannot go back.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "app/write_back.h"
#include "workspace/kept_tables.h"

// The line of a way back that stops before the re-import.
inline constexpr std::string_view WAY_BACK_NOT_WRITTEN = "未打包，PAK未改动";

enum class WayBack {
  ORIGINALS,  // the tables as the game shipped them
  UNDO_LAST,  // the tables as they were before the last proved write-back
};

// A way back the rule-file menu offers, with its line.
struct WayBackChoice {
  WayBack which;
  std::string label;  // see way_back_label
};

// The ways back kept for `pak`, in menu order, up to date with the journal; none when
// nothing is kept. When the list of what is kept cannot be believed, none, and `unreadable`
// (when given) is the line the menu shows in their place.
std::vector<WayBackChoice> way_back_choices(const std::string& pak, std::string* unreadable = nullptr);

// How many columns a way back's menu line takes at most, its number not counted: with
// "  N. " before it, it fits a 48-column terminal.
inline constexpr std::size_t WAY_BACK_LABEL_COLUMNS = 42;

// The menu line of `which` for `kept`: the run it acts on, to the second, and what it was:
//   "恢复原版物品表（{originals' time} 保存）"
//   "撤销 {time} 的替换（{rule file}）", "撤销 {time} 的恢复原版", "撤销 {time} 的重做",
//   "撤销上次修改（{time} 那次）" (not known what it was), and after an undo, whose undo
//   puts the change back, "重做 {time} 撤销的修改";
// {time} without its year where the line needs the room, the rule file's name cut to fit.
std::string way_back_label(const KeptTables& kept, WayBack which);

// What a write-back of `which` is, for the kept list: a restore, an undo, or the undo of
// an undo (a redo).
KeptRun run_of_way_back(const KeptTables& kept, WayBack which);

// The newest time an original was kept.
std::string originals_time(const KeptTables& kept);

// A table to go back and the bytes it goes back to.
struct WantedVersion {
  std::string table;  // its path in the unpack folder
  std::uint64_t digest = 0;
};

// The versions `which` puts back, table by table.
std::vector<WantedVersion> wanted_versions(const KeptTables& kept, WayBack which);

// Why the table `table`, whose bytes now have the digest `now`, is left as it is by
// `which`; "" when it goes back. Going back must not put old tables into a PAK that changed
// otherwise (a game update): the originals replace only bytes the tool wrote (others are
// the game's own), the undo only the bytes the last run wrote.
std::string why_not_back(const KeptTables& kept, WayBack which, const std::string& table, std::uint64_t now);

// The tables of `wanted` that do not hold their version in the unpack folder and can go
// back to it, with their digests now and then; a table that cannot (the game's own, say)
// is named in one line and left, and `left_some` set. Nothing, after the error line, when
// one is missing.
std::optional<std::vector<TableDigest>> tables_to_write(const KeptTables& kept, WayBack which,
                                                        const std::vector<WantedVersion>& wanted,
                                                        std::string_view version, bool& left_some);

// Puts the kept bytes (in `folder`) of each table of `to_write` in its pack-folder copies:
// the tables to write back. Nothing, after the error line, when a kept version is gone or
// not what was kept.
std::optional<std::vector<TableToWrite>> put_kept_bytes_in_pack_folder(const std::string& folder,
                                                                       const PackFolderCopies& copies,
                                                                       const std::vector<TableDigest>& to_write);
