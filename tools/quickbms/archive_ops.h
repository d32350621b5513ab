// The archive tool's four operations: extract, re-import, create and list.
// Each prints its progress to `out` and returns false with the reason in `why` on failure.
// `filter` (the -f wildcards) chooses the entries, or the files of a new archive, by their
// stored paths; an empty filter takes all.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "tools/quickbms/entry_filter.h"

// Extracts the entries of the archive at `archive_path` that `filter` selects into `folder`
// under their stored relative paths, creating `folder` and its parents when missing. An entry
// whose data do not match their check sum is removed again and ends the extraction.
[[nodiscard]] bool extract_archive(const std::string& archive_path, const std::string& folder,
                                   const EntryFilter& filter, std::ostream& out, std::string& why);

// How a re-import ended.
enum class ReimportEnd {
  DONE,     // the archive holds the new data, or nothing was to be written
  FAILED,   // an error, or no answer to a question (end of input); `why` says which
  REFUSED,  // the answer to a question was to quit; `why` names the file
};

// The terminal of a re-import: questions go to `err`, their answers come from `in`.
struct Questions {
  std::istream& in;
  std::ostream& err;
};

// Re-imports into the archive each file of `folder` whose path relative to `folder` is the
// stored path of an entry that `filter` selects (entry "Game/CSV/ItemTable.uexp" takes
// "<folder>/Game/CSV/ItemTable.uexp"); other files are not looked at. A file larger than its
// entry is written only after a question ("do you want to skip this file, quit or retry?").
// The archive is replaced in one rename (old or new, never broken) and left untouched when
// no file is written, on failure and when the answer is to quit.
[[nodiscard]] ReimportEnd reimport_folder(const std::string& archive_path,
                                          const std::string& folder, const EntryFilter& filter,
                                          std::ostream& out, const Questions& questions,
                                          std::string& why);

// Creates the archive `archive_path` (replacing it in one rename) from the regular files under
// `folder` that `filter` selects, stored by their relative paths in byte order.
[[nodiscard]] bool create_archive(const std::string& archive_path, const std::string& folder,
                                  const EntryFilter& filter, std::ostream& out, std::string& why);

// Prints one line per entry of the archive that `filter` selects: size, check sum and path.
[[nodiscard]] bool list_archive(const std::string& archive_path, const EntryFilter& filter,
                                std::ostream& out, std::string& why);
