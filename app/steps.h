// The workflow steps, in the order the run takes them. Each prints its own messages and
// returns a result that is absent when the run must stop.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/messages.h"
#include "rules/config_pair.h"
#include "rules/rule_parser.h"
#include "workspace/read_back.h"
#include "workspace/write_back_journal.h"

enum class WayBack;  // app/way_back.h

// What a run notes on its way for the review before the write-back: the rule file's
// skipped lines (step 3) and every warning from the start of the run.
struct RunNotes {
  SkippedLines skipped_lines;
  WarningLog warnings;
};

// Before step 1, silently but for a line about a PAK: what a run that was killed left, as
// the workspace's journal of its write-back says (a PAK is put back from its safety copy
// only when the journal names a matching one), and then a journal that an earlier version
// left in the working folder; then the folder of a read-back and the temporaries of the
// tool's own writes (its own hidden names only) are removed, in the PAK folder only when
// the journals were believed. What it tells is about an earlier run: no WarningLog keeps
// it as a warning of the run under way.
void clear_leftovers_of_killed_runs();

// Step 1: the PAK file the user picks from the PAK folder.
std::optional<std::string> step_1_select_pak();

// Step 2: the rule file the user picks from the rule folder. Never asks twice. With
// `way_back`, the menu also offers the ways back that are kept for `selected_pak`; when the
// user picks one, it is set and no rule file is returned.
std::optional<std::string> step_2_select_config(const std::optional<std::string>& selected_pak,
                                                std::optional<WayBack>* way_back = nullptr);

// 检测并处理配置文件中的重复值 (step 2.5).
std::optional<std::string> step_2_5_check_duplicate_config(const std::optional<std::string>& config_path);

// Step 3: the rules of the chosen file, or nothing when it has none. The malformed lines
// it skipped go to `skipped`. The fixed animation before the parse plays only when
// standard output is no terminal.
std::optional<ConfigPairs> step_3_parse_config(const std::string& config_path, SkippedLines& skipped);

// Step 4: unpacks `selected_pak` into the unpack folder with the archive tool. False,
// after "PAK 解包失败", when the archive tool fails or leaves no file in the folder; when
// no file came out, a line says that the script cannot read this PAK and what to do.
bool step_4_dat_unpack(const std::string& selected_pak);

// Step 5: finds the item tables, copies them to the pack folder (flat and at their
// paths), swaps their blocks, shows the review "写回前检查" with what `notes` holds,
// re-imports the pack folder into `selected_pak`, the PAK chosen in step 1, and reads the
// swapped tables back from it. When the review holds a warning or a skipped line, at a
// terminal it asks first; without a yes the PAK is not touched. False, with the PAK
// untouched or put back, when a table could not be recorded or rewritten, nothing was
// swapped, the user said no, or the PAK does not read back as written.
bool step_5_search_record_replace_pack(const ConfigPairs& config_pairs, const std::string& selected_pak,
                                       const RunNotes& notes);

// The pack-folder copies of the item tables that a write-back writes.
struct PackFolderTables {
  struct Table {
    std::string entry;    // its path in the unpack folder
    std::string at_path;  // its copy at that path in the pack folder
    std::string flat;     // its flat copy (by file name), or "" when it has none
  };
  std::vector<Table> tables;
  std::set<std::string> written;  // the pack-folder files written
};

// Copies the unpacked tables `entries` (paths in the unpack folder) into the pack folder
// as step 5 copies the item tables it found, with the same lines. Nothing, after the
// error line, when none could be copied or an earlier copy could not be set aside.
std::optional<PackFolderTables> copy_unpacked_tables_to_pack_folder(const std::vector<std::string>& entries);

// Warns, before the review, of each of `tables` whose copy differs in size from the table
// as unpacked: the archive tool may refuse, cut or pad it.
void warn_of_size_changes(const std::vector<WrittenTable>& tables);

// The pack-folder files a run did not copy (`written` are those it did): those the
// re-import writes into the PAK too, escaped for the screen, after a warning that counts
// them, and how many others it leaves out.
struct OtherPackFiles {
  std::vector<std::string> written;
  std::size_t left_out = 0;
};
OtherPackFiles other_pack_folder_files(const std::set<std::string>& written);

// Re-imports the pack folder into `pak` as step 5 does, with its safety copy and
// journal, and reads the `changed` tables back; true only when the PAK holds them.
bool write_back_tables(const std::string& pak, const std::vector<WrittenTable>& changed,
                       std::vector<TableDigest> digests);
