// Fuzz target of the duplicate check: a rule file of arbitrary bytes goes through
// check_and_remove_duplicate_configs with the answer "1" (remove), the rewritten text is
// caught by the writer hook, and the listing, the rewrite and the backup are checked.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "console/unicode_text.h"
#include "console/visible_text.h"
#include "rules/duplicate_check.h"
#include "rules/rule_file_reader.h"
#include "rules/rule_line.h"
#include "tests/fuzz/fuzz_support.h"
#include "workspace/file_io.h"

namespace {

constexpr std::string_view LISTING_OPENING = "\x1b[1;91m✗   第 ";
constexpr std::string_view LISTING_FIRST = " 行 (新值同第 ";
constexpr std::string_view LISTING_MIDDLE = " 行): ";
constexpr std::string_view LINE_CLOSING = "\x1b[0m";

// What the check asked to write. The writer hook is a plain function pointer, so it
// reaches this through a function-local static.
struct CapturedWrite {
  int calls = 0;
  std::string bytes;
};

CapturedWrite& captured_write() {
  static CapturedWrite captured;
  return captured;
}

bool capture_rule_file(const std::string&,
                       const std::function<bool(ByteSink& out, std::string& why)>& fill,
                       std::string& why) {
  ++captured_write().calls;
  StringSink sink;
  fuzz_check(fill(sink, why), "the rewrite reads the rule file again");
  captured_write().bytes = std::move(sink.text);
  return true;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Runs the check on `bytes` with "1" as the menu answer; what it printed.
std::string run_check(const ScratchFolder& folder, std::string_view bytes,
                      std::ostringstream& printed) {
  // An earlier input's backup would be kept, and this one's take a numbered name beside it.
  std::error_code ec;
  std::filesystem::remove(folder.rule_file() + ".backup", ec);
  write_bytes(folder.rule_file(), bytes);
  captured_write() = CapturedWrite{};
  printed.str("");
  std::istringstream answers("1\n");
  std::streambuf* const old_in = std::cin.rdbuf(answers.rdbuf());
  std::cin.clear();
  const std::optional<std::string> result =
      check_and_remove_duplicate_configs(folder.rule_file(), false, capture_rule_file);
  std::cin.rdbuf(old_in);
  std::cin.clear();
  fuzz_check(result == folder.rule_file(), "removing goes on with the same rule file");
  return printed.str();
}

// A listed duplicate line: its number, the number of the line whose new value it repeats,
// and its text.
struct ListedLine {
  std::size_t number;
  std::size_t first;
  std::string text;
};

// The listed duplicate lines, in the order printed.
std::vector<ListedLine> listed_duplicates(std::string_view printed) {
  std::vector<ListedLine> listed;
  std::size_t begin = 0;
  while (begin < printed.size()) {
    std::size_t end = printed.find('\n', begin);
    end = end == std::string_view::npos ? printed.size() : end;
    std::string_view line = printed.substr(begin, end - begin);
    begin = end + 1;
    if (!line.starts_with(LISTING_OPENING)) {
      continue;
    }
    line.remove_prefix(LISTING_OPENING.size());
    const std::size_t first = line.find(LISTING_FIRST);
    const std::size_t middle = line.find(LISTING_MIDDLE);
    fuzz_check(first != std::string_view::npos && middle != std::string_view::npos && first < middle &&
                   line.ends_with(LINE_CLOSING),
               "listing line layout");
    const std::size_t number = std::stoul(std::string(line.substr(0, first)));
    const std::size_t first_number =
        std::stoul(std::string(line.substr(first + LISTING_FIRST.size(), middle - first - LISTING_FIRST.size())));
    line.remove_prefix(middle + LISTING_MIDDLE.size());
    line.remove_suffix(LINE_CLOSING.size());
    listed.push_back({number, first_number, std::string(line)});
  }
  return listed;
}

// A stripped line as the listing shows it: escaped, and past 200 characters cut, with
// its length in bytes after it.
std::string shown_text(std::string_view stripped) {
  std::size_t cut = 0;
  for (int count = 0; count < 200 && cut < stripped.size(); ++count) {
    cut += decode_utf8_reference(stripped, cut)->length;
  }
  if (cut == stripped.size()) {
    return visible_text(stripped);
  }
  return visible_text(stripped.substr(0, cut)) + "…（共 " + std::to_string(stripped.size()) + " 字节）";
}

struct InputLine {
  std::size_t number;  // from 1
  TextLine text;
  ClassifiedLine classified;
};

void check_rule_file(const ScratchFolder& folder, std::string_view bytes,
                     std::ostringstream& printed) {
  const std::string output = run_check(folder, bytes, printed);
  if (find_utf8_fault(bytes)) {
    fuzz_check(captured_write().calls == 0, "an undecodable file is left alone");
    fuzz_check(output.find("检测重复配置时出错: invalid UTF-8") != std::string::npos,
               "undecodable file reported");
    return;
  }
  // A byte-order mark at the start is no part of line 1, and the rewrite keeps it first.
  const std::string_view mark = bytes.starts_with(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK : std::string_view();
  std::vector<InputLine> lines;
  for (const TextLine& text : split_lines(bytes.substr(mark.size()))) {
    lines.push_back({lines.size() + 1, text, classify_rule_line(text.content)});
  }
  // By definition: a rule line is a duplicate when an earlier rule line gives its new value.
  // Each is listed with the first line that gave that value.
  std::vector<std::size_t> duplicates;
  std::vector<std::size_t> first_lines;
  std::unordered_map<std::string, std::size_t> seen;
  for (const InputLine& line : lines) {
    if (line.classified.kind != LineKind::RULE) {
      continue;
    }
    const auto [given, first] = seen.try_emplace(line.classified.rule->pair.new_val, line.number);
    if (!first) {
      duplicates.push_back(line.number);
      first_lines.push_back(given->second);
    }
  }
  const auto listed = listed_duplicates(output);
  fuzz_check(listed.size() == duplicates.size(), "every duplicate listed once");
  for (std::size_t i = 0; i < listed.size(); ++i) {
    fuzz_check(listed[i].number == duplicates[i], "listed in file order");
    fuzz_check(listed[i].first == first_lines[i], "listed with the first line of its new value");
    fuzz_check(listed[i].text == shown_text(lines[duplicates[i] - 1].classified.stripped),
               "listed line text, control characters shown as escapes, long lines cut");
  }
  if (duplicates.empty()) {
    fuzz_check(captured_write().calls == 0, "nothing rewritten without duplicates");
    fuzz_check(output.find("配置文件中没有发现重复的值") != std::string::npos,
               "no duplicates reported");
    return;
  }
  fuzz_check(captured_write().calls == 1, "rewritten once");
  fuzz_check(read_bytes(folder.rule_file() + ".backup") == bytes,
             "backup holds the original bytes");
  fuzz_check(output.find("已删除 " + std::to_string(duplicates.size()) + " 个重复配置") !=
                 std::string::npos,
             "removed count reported");

  // The rewrite: the other lines, then the rule lines that are not listed, each in file order.
  std::vector<const InputLine*> expected;
  std::unordered_set<std::size_t> removed(duplicates.begin(), duplicates.end());
  for (const InputLine& line : lines) {
    if (line.classified.kind != LineKind::RULE) {
      expected.push_back(&line);
    }
  }
  for (const InputLine& line : lines) {
    if (line.classified.kind == LineKind::RULE && !removed.contains(line.number)) {
      expected.push_back(&line);
    }
  }
  const std::string rewritten = captured_write().bytes;
  fuzz_check(rewritten.find('\r') == std::string::npos, "the rewrite ends lines with LF");
  fuzz_check(std::string_view(rewritten).starts_with(mark), "a byte-order mark stays first");
  const std::vector<TextLine> rewritten_lines = split_lines(std::string_view(rewritten).substr(mark.size()));
  fuzz_check(rewritten_lines.size() == expected.size(), "rewritten line count");
  std::unordered_map<std::string, std::size_t>
      kept_line_of;  // new value -> number of the kept line
  for (std::size_t i = 0; i < expected.size(); ++i) {
    fuzz_check(rewritten_lines[i].content == expected[i]->text.content, "rewritten line content");
    const bool has_break = i + 1 < expected.size() || expected[i]->text.has_break;
    fuzz_check(rewritten_lines[i].has_break == has_break,
               "a break after every line but a last one without");
    if (expected[i]->classified.kind == LineKind::RULE) {
      const bool fresh =
          kept_line_of.emplace(expected[i]->classified.rule->pair.new_val, expected[i]->number)
              .second;
      fuzz_check(fresh, "one kept rule line per new value");
    }
  }
  for (const std::size_t number : duplicates) {
    const auto kept = kept_line_of.find(lines[number - 1].classified.rule->pair.new_val);
    fuzz_check(kept != kept_line_of.end() && kept->second < number,
               "the first line of each new value is kept");
  }

  const std::string again = run_check(folder, rewritten, printed);
  fuzz_check(captured_write().calls == 0, "the rewrite has no duplicates left");
  fuzz_check(again.find("配置文件中没有发现重复的值") != std::string::npos,
             "the rewrite checks clean");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchFolder folder;
  check_rule_file(folder, std::string_view(reinterpret_cast<const char*>(data), size),
                  capture_cout());
  return 0;
}
