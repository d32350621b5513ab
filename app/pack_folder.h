// The pack folder, where a write-back puts what the archive tool re-imports: the tables a
// run copies in (flat and at their paths), the copies it takes out again, and the other
// files found there that the archive tool would take too.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "workspace/file_io.h"

// One item table copied from the unpack folder into the pack folder.
struct PackFolderTable {
  std::string entry;         // its path in the unpack folder: its entry's name in the PAK
  std::string at_path;       // its copy at that path in the pack folder: the one written
  std::string flat;          // its flat copy (by file name), or "" when it has none
  bool name_shared = false;  // another table has the same file name
  bool holds_flat = false;   // the flat copy holds this table (the last one copied there)
  FileDigest unpacked;       // of the unpacked table's bytes, taken while copying
};

// The tables copied into the pack folder, and the pack-folder files this run wrote.
struct PackFolderCopies {
  std::vector<PackFolderTable> tables;
  std::set<std::string> written;
};

// Copies the unpacked tables `entries` (paths in the unpack folder) into the pack folder,
// each flat, by its file name, and at its path, so that the archive tool finds it whether
// its script matches entries by name or by path; says "已复制" for each. A file an earlier
// run left where a copy failed is renamed so that it is not re-imported. Nothing, after
// the error line, when no table could be copied or such a file could not be set aside.
std::optional<PackFolderCopies> copy_tables_to_pack_folder(const std::vector<std::string>& entries);

// Takes the copies of the tables not `changed` (by index) out of the pack folder, so that
// the archive tool does not rewrite their entries for nothing; a flat copy goes only when
// it holds such a table. True, by index, for each table whose copies are gone; a copy that
// cannot be removed stays: it holds the entry's own bytes.
std::vector<bool> take_unchanged_tables_out(const PackFolderCopies& copies, const std::vector<bool>& changed);

// The pack-folder files a run did not copy (`written` are those it did): those the
// re-import writes into the PAK too, escaped for the screen, after a warning that counts
// them, and how many others it leaves out.
struct OtherPackFiles {
  std::vector<std::string> written;
  std::size_t left_out = 0;
};
OtherPackFiles other_pack_folder_files(const std::set<std::string>& written);

// Moves the pack-folder files that the re-import would take besides the `written` ones
// (those other_pack_folder_files counts) out of the pack folder, keeping their paths, into
// "打包目录移出" beside it, so that the re-import writes exactly this run's tables; says
// how many went where. False, after an error line, when one cannot be moved.
[[nodiscard]] bool move_other_pack_files_out(const std::set<std::string>& written);

// How each of `tables` (paths in the unpack folder) is shown: its file name, or its path
// when another of them has the same file name; escaped for the screen.
std::vector<std::string> shown_table_names(const std::vector<std::string>& tables);
