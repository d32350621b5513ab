// Reading back what a re-import wrote: the tables are unpacked from the PAK again and
// compared byte for byte with the copies they were written from.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "workspace/file_io.h"

// One table that a re-import was to write into the PAK.
struct WrittenTable {
  std::string entry;  // its path inside the PAK, as the unpack writes it ("Game/CSV/ItemTable.uexp")
  std::string copy;   // the file the PAK must now hold the bytes of
};

// What the read-back found, table by table.
struct ReadBack {
  struct Table {
    std::string entry;
    std::string copy;    // where the bytes it was compared with are (and stay)
    bool equal = false;  // the PAK's entry holds exactly the bytes of `copy`
    // The size and digest of the entry as the PAK holds it, when it is not equal; nothing
    // when the PAK has no such entry (or it could not be read).
    std::optional<FileDigest> in_pak;
  };
  bool ran = false;          // the tables were unpacked and compared; otherwise `error` says why
  std::string error;
  std::vector<Table> tables;  // in the order given
  std::string output_tail;   // the end of the unpack's output, as run_with_time_limit keeps it

  // True when it ran and every table is equal: the PAK holds the write-back.
  bool proved() const;
};

// The unpack filter for `tables`: "*{name}" for each distinct file name, joined by ",".
// A byte of a name that the archive tool would read as a separator, a blank, a quote or a
// brace is given as the wildcard "?".
std::string read_back_filter(const std::vector<WrittenTable>& tables);

// Unpacks the entries of `tables` from `pak` into `folder` (emptied first) with the
// archive tool's unpack script and read_back_filter, under the time limit, then compares
// each with its copy; an unpack that does not finish with status 0 is a failed read-back.
// The folder is removed afterwards, also after a failure; a kill leaves it for the next
// start to remove. Prints nothing.
ReadBack read_back_tables(const std::string& pak, const std::vector<WrittenTable>& tables,
                          const std::string& folder, int limit_seconds);
