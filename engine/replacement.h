// Rewriting a target file from its record file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "engine/input_window.h"
#include "engine/record_file.h"
#include "workspace/file_io.h"

struct ReplaceOutcome {
  std::size_t modified_count = 0;       // blocks replaced
  std::size_t changed_count = 0;        // of those, blocks whose recorded replacement differs from them
  std::size_t overlapping_places = 0;   // replaced places whose window shared bytes with another's
  bool failed = false;                  // nothing was done, after a failure report
  FileDigest written;                   // the size and digest of the bytes the rewrite wrote
};

// Reads `input` to its end and appends it to `out` with every place of a key of `map`
// replaced by its value, in one left-to-right pass: at each offset the longest key wins
// and replaced input is never looked at again. Places whose windows share bytes are all
// replaced (see the overlap rule in replacement.cpp) and counted in
// `outcome.overlapping_places`. `on_replaced` is called with the running count after
// each replacement.
void replace_blocks(InputWindow& input, const ReplaceMap& map, ByteSink& out, ReplaceOutcome& outcome,
                    const std::function<void(std::size_t)>& on_replaced = {});

// replace_blocks over `content`, read in pieces of `piece_size` bytes.
std::string replace_blocks(std::string_view content, const ReplaceMap& map, ReplaceOutcome& outcome,
                           const std::function<void(std::size_t)>& on_replaced = {},
                           std::size_t piece_size = InputWindow::PIECE_SIZE);

// Replaces every recorded block of `file_path` by its recorded partner in one pass and
// rewrites the file safely. When `also_to` is given, the same bytes replace that file too,
// as safely and in the same pass (a second copy costs no second reading). Zero counts and
// `failed`, after a report, when nothing could be done; `file_path` is then as it was,
// and `also_to` may hold the new bytes when only the rewrite of `file_path` failed.
// WHOLE `durability` is for scratch copies (see write_scratch_file_streamed): nothing is
// synced, `file_path` is replaced by a file of its own (a link there is not followed), and
// `also_to` becomes a second name of the new file where the storage allows it.
ReplaceOutcome replace_using_record_file(const std::string& file_path, const std::string& record_file,
                                         const std::string& also_to = "",
                                         Durability durability = Durability::DURABLE);
