// Rewriting a target file from its record file.
#pragma once

#include <cstddef>
#include <string>

struct ReplaceOutcome {
  std::size_t modified_count = 0;       // blocks replaced
  std::size_t overlapping_places = 0;   // replaced places whose window shared bytes with another's
};

// Replaces every recorded block of `file_path` by its recorded partner in one pass and
// rewrites the file safely. A zero count after a report when nothing could be done.
ReplaceOutcome replace_using_record_file(const std::string& file_path, const std::string& record_file);
