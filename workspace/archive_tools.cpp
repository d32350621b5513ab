/*
 * Checks that the archive tool's files are in place and condenses the tool's output for display.
 * print_archive_tool_output gets its lines from archive_tool_output_lines, which drops spinner
 * redraws and questions with their answers and folds long runs of entry lines into one. Folding
 * comes before the cut to the requested count, so a long listing does not push other messages out.
 */
#include "workspace/archive_tools.h"

#include <algorithm>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "console/messages.h"
#include "workspace/paths.h"
#include "workspace/shell.h"

namespace {

// How many lines of the archive tool's output a failure shows.
constexpr std::size_t SHOWN_OUTPUT_LINES = 20;
// Runs of per-entry lines up to this long stay as they are.
constexpr std::size_t KEPT_RUN = 3;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// From `pos`, past the characters of `line` that `keep` holds; false when there is none.
template <typename Keep>
bool skip_some(std::string_view line, std::size_t& pos, Keep keep) {
  const std::size_t start = pos;
  while (pos < line.size() && keep(line[pos])) {
    ++pos;
  }
  return pos > start;
}

}  // namespace

// Accepts, for example, "< 00000800 1234 a/b.uexp": an optional marker, exactly 8 hex digits, a
// decimal number and at least one more character. The || chain must keep this order, because each
// skip_some moves `pos` on to the next part.
bool is_archive_entry_line(std::string_view line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t pos = 0;
  skip_some(line, pos, blank);
  if (pos < line.size() && (line[pos] == '<' || line[pos] == '>')) {
    ++pos;
    skip_some(line, pos, blank);
  }
  const std::size_t offset_start = pos;
  if (!skip_some(line, pos, is_hex_digit) || pos - offset_start != 8 ||
      !skip_some(line, pos, blank) || !skip_some(line, pos, is_digit) ||
      !skip_some(line, pos, blank)) {
    return false;
  }
  return pos < line.size();
}

bool is_archive_summary_line(std::string_view line) {
  return line.starts_with("- ") && line.find(" files ") != std::string_view::npos;
}

namespace {

// The archive tool's spinner: a redraw of one of "|/-\\".
bool is_spinner(std::string_view line) {
  // Also true for an empty line or one of spaces only, so those are dropped too.
  return line.find_first_not_of("|/-\\ ") == std::string_view::npos;
}

// Its question "… (y/N/r)", and the answers listed under it ("  y: …", "  force: …").
bool is_question(std::string_view line) { return line.find("(y/N") != std::string_view::npos; }
bool is_answer_of_question(std::string_view line) {
  const std::size_t start = line.find_first_not_of(' ');
  // An answer must be indented; "y:" in the first column is ordinary output.
  if (start == std::string_view::npos || start == 0) {
    return false;
  }
  const std::string_view rest = line.substr(start);
  return rest.starts_with("y:") || rest.starts_with("N:") || rest.starts_with("r:") ||
         rest.starts_with("force:");
}

}  // namespace

std::vector<std::string> missing_archive_tool_files(const std::string& folder) {
  std::vector<std::string> missing;
  for (const std::string_view name : ARCHIVE_TOOL_FILES) {
    const std::string path = join_path(folder, name);
    struct stat info;
    // stat follows links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      missing.emplace_back(name);
    } else if (name == "qemu-i386" && ::access(path.c_str(), X_OK) != 0) {
      missing.push_back(std::string(name) + "（不可执行）");
    }
  }
  return missing;
}

std::vector<std::string> archive_tool_output_lines(std::string_view tail, std::size_t count) {
  // A text of n characters has at most n + 1 lines, so this limit cuts nothing.
  const std::vector<std::string> all = last_output_lines(tail, tail.size() + 1);
  std::vector<std::string> lines;
  bool in_question = false;
  for (std::size_t i = 0; i < all.size();) {
    const std::string& line = all[i];
    if (is_spinner(line) || is_question(line) || (in_question && is_answer_of_question(line))) {
      // Stays set across answers and spinner lines; the first other line clears it below.
      in_question = in_question || is_question(line);
      ++i;
      continue;
    }
    in_question = false;
    std::size_t run = i;
    while (run < all.size() && is_archive_entry_line(all[run])) {
      ++run;
    }
    // A run of 4 becomes its first line plus the count 4, and `i` jumps past it. A run of 3 is
    // kept, as the next passes see only 2 and then 1. For an ordinary line the difference is 0.
    if (run - i > KEPT_RUN) {
      lines.push_back(line + " 等 " + std::to_string(run - i) + " 行");
      i = run;
      continue;
    }
    lines.push_back(line);
    ++i;
  }
  if (lines.size() > count) {
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  }
  return lines;
}

void print_archive_tool_output(std::string_view heading, std::string_view tail) {
  const std::vector<std::string> lines = archive_tool_output_lines(tail, SHOWN_OUTPUT_LINES);
  if (lines.empty()) {
    return;
  }
  print_pink(heading);
  for (const std::string& line : lines) {
    print_pink("  " + line);
  }
}
