// What the way back can put back into a PAK from the tables kept for it (see WriteBack):
// the choices of the rule-file menu, the version of each table a choice wants, and why a
// table cannot go back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "workspace/kept_tables.h"

enum class WayBack {
  ORIGINALS,  // the tables as the game shipped them
  UNDO_LAST,  // the tables as they were before the last proved write-back
};

// A way back the rule-file menu offers, with its line.
struct WayBackChoice {
  WayBack which;
  std::string label;  // "恢复原版物品表（{time} 保存）", "撤销上次修改（{time} 那次）"
};

// The ways back kept for `pak`, in menu order; none when nothing is kept (or the list of
// what is kept cannot be believed).
std::vector<WayBackChoice> way_back_choices(const std::string& pak);

// The newest time an original was kept.
std::string originals_time(const KeptTables& kept);

// A table to go back and the bytes it goes back to.
struct WantedVersion {
  std::string table;  // its path in the unpack folder
  std::uint64_t digest = 0;
};

// The versions `which` puts back, table by table.
std::vector<WantedVersion> wanted_versions(const KeptTables& kept, WayBack which);

// Why the table `table`, whose bytes now have the digest `now`, cannot go back with
// `which`; "" when it can. Going back must not put old tables into a PAK that changed
// otherwise (a game update): the originals replace only bytes the tool wrote, the undo only
// the bytes the last run wrote.
std::string why_not_back(const KeptTables& kept, WayBack which, const std::string& table, std::uint64_t now);
