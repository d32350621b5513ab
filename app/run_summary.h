// The account of a successful run that step 5 gives before the closing banner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/record_file.h"
#include "rules/config_pair.h"

// One item table of the run and the blocks swapped in it.
struct TableOutcome {
  std::string name;  // base name of the copy
  std::size_t modified_count = 0;  // blocks whose bytes changed
  std::uint64_t size_before = 0;   // its size in bytes as unpacked
  std::uint64_t size_after = 0;    // and after the swaps
  bool left_out = false;           // unchanged, and not in the pack folder at the re-import
};

// "    大小: {before} → {after} 字节" for a table whose size the swaps change; "" otherwise.
std::string size_change_line(const TableOutcome& table);

// The lines after the heading "本次修改汇总": the PAK written, each table's swapped blocks
// (and its size change),
// how many rules took effect, found neither identifier or only one, and (when there are
// any) had one identifier twice (results[i] is rule i's), how many warnings the run gave
// (no line when none), the first 10 rules that did nothing with their line numbers, and
// the folder of the record files. Names are shown as given.
std::vector<std::string> run_summary_lines(const std::string& pak_name, const std::vector<TableOutcome>& tables,
                                           const ConfigPairs& config_pairs, const RuleResults& results,
                                           std::size_t warning_count, const std::string& record_folder);

// Prints "本次修改汇总" and run_summary_lines, with the working folder as the record
// files' folder, so that a long run's account does not scroll away.
void print_run_summary(const std::string& pak_name, const std::vector<TableOutcome>& tables,
                       const ConfigPairs& config_pairs, const RuleResults& results, std::size_t warning_count);
