/*
 * Runs the swap from search to summary, each stage feeding the next: table paths, their copies,
 * the swapped tables, then the write-back. A stage that yields nothing ends the step before the
 * WriteBack is built. The summary is printed only after the write-back has succeeded.
 */
#include "app/swap.h"

#include "app/run_summary.h"
#include "app/step_heading.h"
#include "app/swap_tables.h"
#include "console/messages.h"
#include "console/terminal.h"
#include "console/visible_text.h"
#include "workspace/paths.h"

bool step_5_search_record_replace_pack(const ConfigPairs& config_pairs, const std::string& selected_pak,
                                       const RunNotes& notes) {
  print_step_heading("步骤5: 搜索目标文件");
  const std::vector<std::string> entries = find_item_tables();
  if (entries.empty()) {
    // find_item_tables has already printed the reason.
    return false;
  }
  const auto copies = copy_tables_to_pack_folder(entries);
  if (!copies) {
    return false;
  }
  // A run in which no block changed also comes back empty, so past this check at least one table
  // has changed.
  const auto swapped = record_and_swap_tables(*copies, config_pairs);
  if (!swapped) {
    return false;
  }
  // Built only when called, because the other pack files are an argument; the warnings are read at
  // that moment too. It refers to locals of this function, which must outlive its use.
  const auto review_of = [&](const OtherPackFiles& others) {
    const WriteBackReview review{.pak_name = visible_text(base_name(selected_pak)),
                                 .tables = swapped->outcomes,
                                 .rule_results = swapped->rule_results,
                                 .one_found_rules = one_found_rule_names(config_pairs, swapped->rule_results),
                                 .skipped_lines = notes.skipped_lines,
                                 .warnings = notes.warnings.lines(),
                                 .others_written = others.written,
                                 .others_left_out = others.left_out,
                                 .columns = terminal_columns()};
    return ReviewText{write_back_review_lines(review), review_calls_for_confirmation(review)};
  };
  std::vector<TableDigest> found;  // the originals follow a game update in every table found
  for (const PackFolderTable& table : copies->tables) {
    // Unlike swapped->changed, this covers tables that no rule altered, and the unpacked digest
    // fills both places.
    found.push_back({table.entry, table.unpacked.digest, table.unpacked.digest});
  }
  WriteBack write_back({.pak = selected_pak,
                        .tables = swapped->changed,
                        .copied = copies->written,
                        .review = review_of,
                        .question = "仍要写回PAK吗？[y/N]",
                        .refused = std::string(NOT_WRITTEN_TABLES_STAY),
                        .proved = "",
                        .rules = notes.rules,
                        .found = std::move(found),
                        .run = KeptRun::SWAP});
  if (!write_back.run()) {
    return false;
  }
  // The warnings are counted again here, after the write-back, rather than taken from the review.
  print_run_summary(visible_text(base_name(selected_pak)), swapped->outcomes, config_pairs, swapped->rule_results,
                    notes.warnings.lines().size());
  return true;
}
