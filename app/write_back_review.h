// The review that step 5 shows before it writes the PAK: what is about to be written, and
// what of the run deserves a second look first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/run_summary.h"
#include "engine/record_file.h"
#include "rules/rule_parser.h"

// What the review shows.
struct WriteBackReview {
  std::string pak_name;                 // the PAK to be written, shown as given
  std::vector<TableOutcome> tables;     // each table and the blocks swapped in it
  RuleResults rule_results;             // what each rule did in the tables
  SkippedLines skipped_lines;           // the rule file's malformed lines
  std::vector<std::string> warnings;    // every warning of the run, in order
  std::vector<std::string> not_copied;  // pack-folder files this run did not copy, relative
  long long columns = 0;                // the terminal's width; 0 when unknown
};

// One line of the review; a warning is shown in the colour of warnings.
struct ReviewLine {
  std::string text;
  bool is_warning = false;

  friend bool operator==(const ReviewLine&, const ReviewLine&) = default;
};

// The lines after the heading "写回前检查": the PAK, each table's swapped blocks, the
// rules that took effect, found neither identifier or only one, the skipped malformed
// lines (count and the first few numbers), the warnings again (the first few, then the
// count of the rest), and the files of the pack folder that this run did not copy (the
// archive tool writes them into the PAK too). Each line is cut with "…" to one column
// less than `columns` when that is known, so that none wraps or fills its row: in a line that names
// a file, its name is cut and the count after it stays.
std::vector<ReviewLine> write_back_review_lines(const WriteBackReview& review);

// True when the review holds something the user should confirm before the PAK is
// written: a warning or a skipped line.
bool review_calls_for_confirmation(const WriteBackReview& review);

// `text` cut to `columns` columns, its last one "…" when it is cut; whole when `columns`
// is 0.
std::string cut_to_columns(const std::string& text, long long columns);
