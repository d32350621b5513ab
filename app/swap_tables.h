// The item tables of a swap: found in the unpack folder, and their blocks swapped in their
// copies in the pack folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/pack_folder.h"
#include "app/write_back.h"
#include "engine/record_file.h"
#include "rules/config_pair.h"

// The item tables in the unpack folder (their paths there), listed with their sizes;
// none, after the error line, when there are none.
std::vector<std::string> find_item_tables();

// What recording and swapping the tables came to.
struct SwappedTables {
  std::vector<TableOutcome> outcomes;  // every table, as the review and the summary show it
  RuleResults rule_results;
  std::vector<TableToWrite> changed;  // the tables whose blocks were swapped
};

// Records the matches of `config_pairs` in each table's copy at its path, swaps them, and
// refreshes its flat copy in the same pass; the copies of tables it did not change are
// taken out. Nothing, after the error line, when a table could not be recorded or
// rewritten, or nothing was swapped.
std::optional<SwappedTables> record_and_swap_tables(const PackFolderCopies& copies, const ConfigPairs& config_pairs);
