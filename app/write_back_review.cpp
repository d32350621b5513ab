/*
 * Turns the results of a run into the text lines shown before a PAK is written, and answers two
 * questions about them: which stray pack-folder files would go in too, and whether the user must
 * be asked. Nothing here prints or touches a file; each function works from its arguments alone
 * and returns its result. Lines come out in reading order: PAK, tables, rule counts, skipped
 * lines, warnings, other files. Each line passes through the same cutting to the terminal width,
 * where a width of 0 means no limit.
 */
#include "app/write_back_review.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "console/unicode_text.h"
#include "workspace/paths.h"

namespace {

// How many warnings and other files the review lists by name.
constexpr std::size_t LISTED_WARNINGS = 5;
constexpr std::size_t LISTED_FILES = 5;

std::string count_line(std::string_view label, std::size_t count, std::string_view unit) {
  return "  " + std::string(label) + ": " + std::to_string(count) + " " + std::string(unit);
}

}  // namespace

std::string cut_to_columns(const std::string& text, long long columns) {
  // Zero or less means the width is unknown, so the text stays whole.
  if (columns <= 0 || static_cast<long long>(display_width(text)) <= columns) {
    return text;
  }
  constexpr std::string_view ELLIPSIS = "…";
  const auto room = static_cast<std::size_t>(columns) - display_width(ELLIPSIS);
  std::size_t kept = 0;
  std::size_t width = 0;
  // Steps by whole code points, so the cut never splits a UTF-8 sequence; `kept` is the end of the
  // last one that fits. With 10 columns, an ellipsis one column wide and characters two wide, room
  // is 9 and four characters stay.
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    next_code_point(text, pos);
    width += display_width(std::string_view(text).substr(start, pos - start));
    if (width > room) {
      break;
    }
    kept = pos;
  }
  return text.substr(0, kept) + std::string(ELLIPSIS);
}

namespace {

// "{prefix}{name}{suffix}", the name cut with "…" so that the line fits `columns`: the
// fixed texts (and the count in them) stay whole.
std::string fitted_name_line(const std::string& prefix, const std::string& name,
                             const std::string& suffix, long long columns) {
  const std::string whole = prefix + name + suffix;
  const auto fixed = static_cast<long long>(display_width(prefix) + display_width(suffix));
  // The last test keeps at least 2 columns for the name. Without it `columns - fixed` could reach
  // 0 or less, which cut_to_columns takes as no limit. With 79 columns and 22 of fixed text, the
  // name gets 57.
  if (columns <= 0 || static_cast<long long>(display_width(whole)) <= columns ||
      fixed + 2 > columns) {
    return whole;  // fits, or the fixed texts alone do not: add() cuts the whole line
  }
  return prefix + cut_to_columns(name, columns - fixed) + suffix;
}

// Joins the numbers with "、" between them only: 3 and 8 give "3、8", and an empty list gives "".
std::string line_numbers(const std::vector<std::size_t>& numbers) {
  std::string text;
  for (const std::size_t number : numbers) {
    text += (text.empty() ? "" : "、") + std::to_string(number);
  }
  return text;
}

}  // namespace

std::vector<ReviewLine> write_back_review_lines(const WriteBackReview& review) {
  // A line one column short of the width: a line that fills its row exactly is joined
  // with the next one when a terminal that rewraps is turned.
  const long long columns = review.columns > 1 ? review.columns - 1 : 0;
  std::vector<ReviewLine> lines;
  const auto add = [&](const std::string& text, bool is_warning = false) {
    lines.push_back({cut_to_columns(text, columns), is_warning});
  };
  add(fitted_name_line("  要写入的PAK: ", review.pak_name, "", columns));
  for (const TableOutcome& table : review.tables) {
    add(fitted_name_line("  ", table.name,
                         ": 交换了 " + std::to_string(table.modified_count) + " 个完整块",
                         columns));
    if (table.left_out) {
      add("    未改动，不写入PAK（已移出打包目录）");
    }
    if (const std::string size = size_change_line(table); !size.empty()) {
      add(size);
    }
  }
  // Indexed by the enumerator's value, so RuleResult must stay within 0 to 3; a further enumerator
  // needs a larger array, or the count is written past its end.
  std::size_t counts[4] = {};  // by RuleResult
  for (const RuleResult result : review.rule_results) {
    ++counts[static_cast<std::size_t>(result)];
  }
  add(count_line("生效的规则", counts[static_cast<std::size_t>(RuleResult::SWAPPED)], "条"));
  add(count_line("两个ID都没找到的规则",
                 counts[static_cast<std::size_t>(RuleResult::NOTHING_FOUND)], "条"));
  const std::size_t one_found = counts[static_cast<std::size_t>(RuleResult::ONE_FOUND)];
  add(count_line("只找到一个ID的规则", one_found, "条"));
  // The names may be fewer than the count, since one_found_rule_names stops at its limit. With 8
  // such rules and 3 names, the line below says 5 more; with no names, the count stands alone.
  const std::size_t named = std::min(review.one_found_rules.size(), one_found);
  for (std::size_t i = 0; i < named; ++i) {
    add("    " + review.one_found_rules[i]);
  }
  if (named > 0 && one_found > named) {
    add("    另有 " + std::to_string(one_found - named) + " 条未列出");
  }
  if (const std::size_t same = counts[static_cast<std::size_t>(RuleResult::SAME_IDENTIFIER)]; same > 0) {
    add(count_line("两个ID相同的规则", same, "条"));
  }

  const SkippedLines& skipped = review.skipped_lines;
  add(count_line("跳过的格式错误行", skipped.count, "行"));
  if (skipped.count > 0) {
    // The list may hold only the first numbers; " 等" then tells the reader that it is not
    // complete.
    const bool all_named = skipped.first_numbers.size() >= skipped.count;
    add("    第 " + line_numbers(skipped.first_numbers) + " 行" + (all_named ? "" : " 等"));
  }

  add(count_line("本次运行的警告", review.warnings.size(), "条"));
  const std::size_t listed = std::min(review.warnings.size(), LISTED_WARNINGS);
  for (std::size_t i = 0; i < listed; ++i) {
    add("    " + review.warnings[i], /*is_warning=*/true);
  }
  if (review.warnings.size() > listed) {
    add("    另有 " + std::to_string(review.warnings.size() - listed) + " 条警告未列出");
  }

  // Takes the full terminal width, not `columns`: the callee subtracts the spare column itself,
  // and would otherwise do it twice.
  const std::vector<ReviewLine> others =
      other_pack_files_lines(review.others_written, review.others_left_out, review.columns);
  lines.insert(lines.end(), others.begin(), others.end());
  return lines;
}

std::vector<ReviewLine> other_pack_files_lines(const std::vector<std::string>& written,
                                               std::size_t left_out, long long terminal_columns) {
  const long long columns = terminal_columns > 1 ? terminal_columns - 1 : 0;
  std::vector<ReviewLine> lines;
  const auto add = [&](const std::string& text) {
    lines.push_back({cut_to_columns(text, columns)});
  };
  if (!written.empty()) {
    add(count_line("打包目录中另有会写入PAK的文件", written.size(), "个"));
    const std::size_t files = std::min(written.size(), LISTED_FILES);
    for (std::size_t i = 0; i < files; ++i) {
      add(fitted_name_line("    ", written[i], "", columns));
    }
    if (written.size() > files) {
      add("    另有 " + std::to_string(written.size() - files) + " 个未列出");
    }
  }
  if (left_out > 0) {
    add(count_line("打包目录中其余文件不会写入", left_out, "个"));
  }
  if (!written.empty() || left_out > 0) {
    add("  提示: 可清空打包目录，下次会重新复制");
  }
  return lines;
}

// Returns, in their given order, those of `others` that match an entry by full path, or by bare
// name when they lie at the top of the folder. For the entry "Game/CSV/ItemTable.uexp",
// "ItemTable.uexp" matches but "Old/ItemTable.uexp" does not. The comparison is exact, case
// included.
std::vector<std::string> files_written_into_pak(const std::vector<std::string>& others,
                                                const std::vector<std::string>& entries) {
  // Holds views into `entries`, not copies, so it must not outlive them.
  const std::set<std::string_view> paths(entries.begin(), entries.end());
  std::set<std::string_view> names;
  for (const std::string& entry : entries) {
    names.insert(base_name(entry));
  }
  std::vector<std::string> written;
  for (const std::string& other : others) {
    const bool flat = other.find('/') == std::string::npos;
    if (paths.contains(other) || (flat && names.contains(other))) {
      written.push_back(other);
    }
  }
  return written;
}

// Pairs results with rules by index, so both lists must be in the same order; the shorter one ends
// the walk.
std::vector<std::string> one_found_rule_names(const ConfigPairs& config_pairs, const RuleResults& results) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < results.size() && i < config_pairs.size() && names.size() < LISTED_ONE_FOUND_RULES;
       ++i) {
    if (results[i] == RuleResult::ONE_FOUND) {
      names.push_back(describe_rule(config_pairs[i]));
    }
  }
  return names;
}

// Only warnings and skipped rule lines call for a question; rules with one identifier found, size
// changes and other pack-folder files are shown without one unless they also left a warning.
bool review_calls_for_confirmation(const WriteBackReview& review) {
  return !review.warnings.empty() || review.skipped_lines.count > 0;
}
