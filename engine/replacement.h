// Rewriting a target file from its record file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "engine/record_file.h"

struct ReplaceOutcome {
  std::size_t modified_count = 0;       // blocks replaced
  std::size_t overlapping_places = 0;   // replaced places whose window shared bytes with another's
};

// `content` with every place of a key of `map` replaced by its value, in one left-to-right
// pass over the input: at each offset the longest key wins and replaced input is never
// looked at again. Places whose windows share bytes are all replaced (see the overlap
// rule in replacement.cpp) and counted in `outcome.overlapping_places`.
// `on_replaced` is called with the running count after each replacement.
std::string replace_blocks(std::string_view content, const ReplaceMap& map, ReplaceOutcome& outcome,
                           const std::function<void(std::size_t)>& on_replaced = {});

// Replaces every recorded block of `file_path` by its recorded partner in one pass and
// rewrites the file safely. A zero count after a report when nothing could be done.
ReplaceOutcome replace_using_record_file(const std::string& file_path, const std::string& record_file);
