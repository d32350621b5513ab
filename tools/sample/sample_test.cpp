// Tests of the sample workspace: a PAK that holds what the ROSEKIT tool looks for, and rule
// files whose identifiers occur in its item tables.
#include "tools/sample/sample.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/engine_oracle.h"
#include "tests/test_util.h"
#include "tools/item_table/item_table.h"
#include "tools/quickbms/archive_ops.h"

namespace fs = std::filesystem;

namespace {

// The first test compares with >=, so 614400 bytes count as large while ItemIconTable.uexp, at
// 614399, does not.
constexpr std::uintmax_t THRESHOLD = 600 * 1024;

struct Rule {
  std::string old_id;
  std::string new_id;
  int shape = 0;  // 1: [a, b]   2: a b   3: a,b
};

// The rules of a rule file, read with the three shapes the ROSEKIT tool accepts (ASCII only).
std::vector<Rule> read_rules(const std::string& text) {
  // Anchored at the start only, so a comma or comment after the rule is ignored. "[12, 34]," fits
  // the first shape, "12 34" the second and "12, 34" the third, since the second needs white space
  // right after the first number.
  const std::regex shapes[] = {std::regex(R"(^\[(\d+),\s*(\d+)\])"),
                               std::regex(R"(^(\d+)\s+(\d+))"), std::regex(R"(^(\d+),\s*(\d+))")};
  std::vector<Rule> rules;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // On a line of blanks only, find_first_not_of gives npos and erase removes everything; the
    // empty line then fits no shape, and neither does one that starts with "#".
    line.erase(0, line.find_first_not_of(" \t"));
    for (int shape = 0; shape < 3; ++shape) {
      std::smatch match;
      if (std::regex_search(line, match, shapes[shape])) {
        rules.push_back({match[1], match[2], shape + 1});
        break;
      }
    }
  }
  return rules;
}

// Leaves out the last 4 bytes of the entry, as the check in make_sample does, so both search the
// tables for the same key.
bool has_name_entry(const std::string& table, const std::string& id) {
  std::string entry;
  append_name_entry(entry, id, 0);
  entry.resize(entry.size() - 4);
  return table.find(entry) != std::string::npos;
}

// Keeps the folder object beside the report, whose pak_path and rule_files lie in that folder, so
// that both last for the whole test.
struct Sample {
  ScopedTempDir dir;
  SampleReport report;
};

// Returns void because ASSERT_TRUE needs that. A failure leaves this function only; the calling
// test goes on.
void make(Sample& sample, std::uint64_t seed) {
  SampleSettings settings;
  settings.seed = seed;
  settings.workspace = sample.dir / "workspace";
  settings.content = sample.dir / "content";
  std::ostringstream out;
  std::string why;
  ASSERT_TRUE(make_sample(settings, out, sample.report, why)) << why;
}

}  // namespace

TEST(MakeSample, PakHoldsTwoItemTablesAmongManyFiles) {
  Sample sample;
  make(sample, 134);
  // The slash at the end is needed by `unpacked + table` below, which joins plain strings.
  const std::string unpacked = sample.dir / "unpacked/";
  std::ostringstream out;
  std::string why;
  ASSERT_TRUE(extract_archive(sample.report.pak_path, unpacked, EntryFilter(), out, why)) << why;
  std::set<std::string> targets;
  int files = 0;
  int large_other = 0;
  int small_with_pattern = 0;
  std::size_t deepest = 0;
  for (const auto& item : fs::recursive_directory_iterator(unpacked)) {
    if (!item.is_regular_file()) {
      continue;
    }
    ++files;
    const std::string relative = fs::relative(item.path(), unpacked).generic_string();
    deepest = std::max<std::size_t>(deepest, std::count(relative.begin(), relative.end(), '/'));
    const bool has_pattern =
        read_file(item.path().string()).find("/Game/CSV/Item") != std::string::npos;
    // Only a file that is both large and names the item path is a target. The other two counters
    // show that the sample also holds files meeting just one of the conditions.
    if (item.file_size() >= THRESHOLD && has_pattern) {
      targets.insert(relative);
    } else if (item.file_size() >= THRESHOLD) {
      ++large_other;
    } else if (has_pattern) {
      ++small_with_pattern;
    }
  }
  EXPECT_GE(files, 300);
  // Counts slashes, so ".../Content/CSV/Item/ItemTable.uexp" under its top folder already has
  // depth 4.
  EXPECT_GE(deepest, 4u);
  EXPECT_EQ(
      std::set<std::string>(sample.report.item_tables.begin(), sample.report.item_tables.end()),
      targets);
  EXPECT_GE(large_other, 3);
  EXPECT_GE(small_with_pattern, 1);
  EXPECT_EQ(static_cast<std::size_t>(files), sample.report.file_count);
  for (const auto& table : sample.report.item_tables) {
    SCOPED_TRACE(table);
    // 2u << 20 is 2097152 bytes; the smaller table is requested with 2600 KiB, which is 2662400.
    EXPECT_GE(fs::file_size(unpacked + table), 2u << 20);
  }
}

TEST(MakeSample, RulesSwapIdentifiersOfTheItemTables) {
  Sample sample;
  make(sample, 134);
  std::vector<std::string> tables;
  for (const auto& table : sample.report.item_tables) {
    tables.push_back(read_file(sample.dir / "content/" + table));
  }
  ASSERT_EQ(2u, sample.report.rule_files.size());
  std::set<std::string> extensions;
  std::set<int> shapes;
  bool repeated_new_value = false;
  for (const auto& path : sample.report.rule_files) {
    SCOPED_TRACE(path);
    extensions.insert(fs::path(path).extension().string());
    const std::string text = read_file(path);
    // The newline in the pattern means that a comment on the first line alone is not enough.
    EXPECT_NE(std::string::npos, text.find("\n#")) << "no comment line";
    const std::vector<Rule> rules = read_rules(text);
    EXPECT_GE(rules.size(), 5u);
    std::set<std::string> new_values;
    for (const auto& rule : rules) {
      SCOPED_TRACE(rule.old_id + " -> " + rule.new_id);
      shapes.insert(rule.shape);
      // new_values starts empty for each file, so only a repeat within one file counts. The last
      // two rules of the .txt file provide it.
      repeated_new_value |= !new_values.insert(rule.new_id).second;
      bool swappable = false;
      for (const auto& table : tables) {
        // Both identifiers must be in the same table; one in each would leave the rule without
        // effect.
        swappable |= has_name_entry(table, rule.old_id) && has_name_entry(table, rule.new_id);
      }
      EXPECT_TRUE(swappable) << "no item table holds both identifiers";
    }
  }
  EXPECT_EQ((std::set<std::string>{".py", ".txt"}), extensions);
  EXPECT_EQ((std::set<int>{1, 2, 3}), shapes);
  EXPECT_TRUE(repeated_new_value);
}

// As tools/TRY_IT.md tells: 示例规则.txt swaps identifiers of ItemTable.uexp only and
// 示例规则.py those of AvatarItemTable.uexp only.
TEST(MakeSample, EachRuleFileChangesOneItemTable) {
  Sample sample;
  make(sample, 134);
  std::map<std::string, std::set<std::string>> changed;  // rule file -> tables it changes
  for (const auto& path : sample.report.rule_files) {
    ConfigPairs pairs;
    for (const auto& rule : read_rules(read_file(path))) {
      pairs.push_back({rule.old_id, rule.new_id});
    }
    for (const auto& table : sample.report.item_tables) {
      if (!oracle_replace_map(read_file(sample.dir / "content/" + table), pairs).empty()) {
        // The entry is created only when a table changes, so a rule file without effect is absent
        // from the map and fails the comparison below.
        changed[fs::path(path).filename().string()].insert(fs::path(table).filename().string());
      }
    }
  }
  const std::map<std::string, std::set<std::string>> expected = {
      {"示例规则.txt", {"ItemTable.uexp"}}, {"示例规则.py", {"AvatarItemTable.uexp"}}};
  EXPECT_EQ(expected, changed);
}

TEST(MakeSample, SameSeedSameBytes) {
  Sample first;
  Sample again;
  Sample other;
  make(first, 7);
  make(again, 7);
  // A second seed is needed as well: a generator that ignored its seed would pass the comparison
  // of the first two samples.
  make(other, 8);
  const std::string bytes = read_file(first.report.pak_path);
  EXPECT_EQ(bytes, read_file(again.report.pak_path));
  EXPECT_NE(bytes, read_file(other.report.pak_path));
  EXPECT_EQ(read_file(first.report.rule_files[0]), read_file(again.report.rule_files[0]));
}

TEST(MakeSample, RefusesFolderThatIsNotEmpty) {
  Sample sample;
  fs::create_directories(sample.dir / "content");
  write_file(sample.dir / "content/mine.txt", "keep");
  SampleSettings settings;
  settings.workspace = sample.dir / "workspace";
  settings.content = sample.dir / "content";
  std::ostringstream out;
  std::string why;
  EXPECT_FALSE(make_sample(settings, out, sample.report, why));
  EXPECT_EQ("folder " + settings.content + " is not empty; remove it first", why);
  // Shows that the refused call left the existing file alone, not just that it returned false.
  EXPECT_EQ("keep", read_file(sample.dir / "content/mine.txt"));
}
