// The way back from the tool's write-backs: the two choices of the rule-file menu that
// write the tables kept for a PAK (see WriteBack) back into it, proved as every write-back
// is: the game's own tables, and the last proved run undone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/kept_versions.h"
#include "app/pack_folder.h"
#include "app/write_back.h"
#include "app/write_back_review.h"

// Step 5 of a run that goes back, after the unpack: finds the kept tables among the
// unpacked ones, copies the wanted version of each that does not hold it into the pack
// folder, shows the review "写回前检查" with what `notes` holds, asks at a terminal, and
// writes the PAK back as a swap does. True only when the read-back proved it. A table that
// is neither the version it goes back from nor kept stops the run with the PAK untouched.
bool step_5_go_back(const std::string& pak, WayBack which, const RunNotes& notes);

// The lines of the review of a way back, after its heading: the PAK, the version the
// tables go back to and each table, the warnings again and the pack folder's other files,
// each cut to one column less than `columns` when that is known.
std::vector<ReviewLine> way_back_review_lines(const std::string& pak_name,
                                              const std::string& version,
                                              const std::vector<std::string>& tables,
                                              const std::vector<std::string>& warnings,
                                              const OtherPackFiles& others, long long columns);
