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
  // The first rules that found only one identifier, as one_found_rule_names names them.
  std::vector<std::string> one_found_rules;
  SkippedLines skipped_lines;           // the rule file's malformed lines
  std::vector<std::string> warnings;    // every warning of the run, in order
  // The pack-folder files this run did not copy: those the re-import writes into the PAK
  // too, shown as given, and how many others it leaves out.
  std::vector<std::string> others_written;
  std::size_t others_left_out = 0;
  long long columns = 0;                // the terminal's width; 0 when unknown
};

// One line of the review; a warning is shown in the colour of warnings.
struct ReviewLine {
  std::string text;
  bool is_warning = false;

  friend bool operator==(const ReviewLine&, const ReviewLine&) = default;
};

// The lines after the heading "写回前检查": the PAK, each table's swapped blocks (and
// whether it was left out of the pack folder, unchanged, and its size change), the
// rules that took effect, found neither identifier or only one (those named, then the
// count of the rest), the skipped malformed
// lines (count and the first few numbers), the warnings again (the first few, then the
// count of the rest), and the files of the pack folder that this run did not copy: those
// the archive tool writes into the PAK too by name, the count of the others, and a hint to
// empty the folder. Each line is cut with "…" to one column
// less than `columns` when that is known, so that none wraps or fills its row: in a line that names
// a file, its name is cut and the count after it stays.
std::vector<ReviewLine> write_back_review_lines(const WriteBackReview& review);

// The review's lines about the pack-folder files a run did not copy: those the re-import
// writes into the PAK too (`written`, shown as given), the count of the others
// (`left_out`), and a hint to empty the folder; none when there are none. Cut to fit
// `columns` as write_back_review_lines cuts its lines.
std::vector<ReviewLine> other_pack_files_lines(const std::vector<std::string>& written,
                                               std::size_t left_out, long long columns);

// Of `others`, the pack-folder files that a run did not copy, those that the re-import
// writes into the PAK: a file at the path of one of `entries`, the PAK's files as
// unpacked, or directly in the folder under the file name of one, as a run's flat copies
// stand for the tables. All paths are relative to their folders; the order is kept.
std::vector<std::string> files_written_into_pak(const std::vector<std::string>& others,
                                                const std::vector<std::string>& entries);

// How many of the rules that found only one identifier the review names.
inline constexpr std::size_t LISTED_ONE_FOUND_RULES = 5;

// The first LISTED_ONE_FOUND_RULES rules of `config_pairs` that found only one identifier
// by `results`, each named by its line and identifiers (describe_rule), in file order.
std::vector<std::string> one_found_rule_names(const ConfigPairs& config_pairs, const RuleResults& results);

// True when the review holds something the user should confirm before the PAK is
// written: a warning or a skipped line.
bool review_calls_for_confirmation(const WriteBackReview& review);

// `text` cut to `columns` columns, its last one "…" when it is cut; whole when `columns`
// is 0.
std::string cut_to_columns(const std::string& text, long long columns);
