// The workflow steps up to the unpack, in the order the run takes them (step 5 is the
// swap's, app/swap.h, or the way back's, app/way_back.h). Each prints its own messages and
// returns a result that is absent when the run must stop.
#pragma once

#include <optional>
#include <string>

#include "rules/config_pair.h"
#include "rules/rule_parser.h"

enum class WayBack;  // app/kept_versions.h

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
