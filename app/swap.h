// Step 5 of a run that swaps: the item tables found, their blocks swapped in the pack
// folder, and the swapped tables handed to a write-back.
#pragma once

#include <string>

#include "app/write_back.h"
#include "rules/config_pair.h"

// Step 5: finds the item tables, copies them to the pack folder (flat and at their
// paths), swaps their blocks, shows the review "写回前检查" with what `notes` holds,
// re-imports the pack folder into `selected_pak`, the PAK chosen in step 1, and reads the
// swapped tables back from it. When the review holds a warning or a skipped line, at a
// terminal it asks first; without a yes the PAK is not touched. False, with the PAK
// untouched or put back, when a table could not be recorded or rewritten, nothing was
// swapped, the user said no, or the PAK does not read back as written.
bool step_5_search_record_replace_pack(const ConfigPairs& config_pairs, const std::string& selected_pak,
                                       const RunNotes& notes);
