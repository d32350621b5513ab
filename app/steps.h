// The workflow steps, in the order the run takes them. Each prints its own messages and
// returns a result that is absent when the run must stop.
#pragma once

#include <optional>
#include <string>

#include "console/messages.h"
#include "rules/config_pair.h"
#include "rules/rule_parser.h"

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
// the journals were believed.
void clear_leftovers_of_killed_runs();

// Step 1: the PAK file the user picks from the PAK folder.
std::optional<std::string> step_1_select_pak();

// Step 2: the rule file the user picks from the rule folder. Never asks twice.
std::optional<std::string> step_2_select_config(const std::optional<std::string>& selected_pak);

// 检测并处理配置文件中的重复值 (step 2.5).
std::optional<std::string> step_2_5_check_duplicate_config(const std::optional<std::string>& config_path);

// Step 3: the rules of the chosen file, or nothing when it has none. The malformed lines
// it skipped go to `skipped`.
std::optional<ConfigPairs> step_3_parse_config(const std::string& config_path, SkippedLines& skipped);

// Step 4: unpacks `selected_pak` into the unpack folder with the archive tool.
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
