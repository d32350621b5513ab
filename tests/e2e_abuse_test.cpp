// Whole runs on abusive input: a large rule file, an identifier of 10,000 digits, a line
// of 10 MB without a line break, a binary file as the rule file, and a target larger
// than the memory the tool may take. Each run ends with the tool's own line and the
// normal exit status, never a crash. (The sizes here show the behaviour; the peak memory
// of the big cases is measured by bench/peak_memory.sh.)
#include <gtest/gtest.h>

#include "tests/phone_dir.h"

namespace {

const std::string A1 = entry("101", 0x61616161);
const std::string B1 = entry("202", 0x63636363);
const std::string TABLE_PATH = "Game/CSV/Item/ItemTable.uasset";
const std::string SMALL_TABLE = item_table({A1, B1});
const std::string SWAPPED_TABLE = item_table({B1, A1});
const std::string ANSWERS = "\n1\n1\n";
const std::string NO_PAIRS = error_line("配置文件中没有有效的配置对");

bool built_with_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// The big inputs' sizes: a quarter under AddressSanitizer, whose unoptimised build reads
// text ten times slower; it looks for memory errors, which the same paths show at any size.
std::size_t scaled(std::size_t bytes) { return built_with_address_sanitizer() ? bytes / 4 : bytes; }

// A run of the swap rules `rules` over `table`: what it printed and what its PAK holds.
struct Outcome {
  RunResult result;
  std::string table_after;
};

Outcome run_rules(const std::string& rules, const std::string& table = SMALL_TABLE, const RunOptions& options = {}) {
  PhoneDir t;
  const std::string pak = t.make_pak("g.pak", {{TABLE_PATH, table}});
  t.write_rules("r.txt", rules);
  t.install_emulator(LIFT_LIMITS);
  Outcome outcome{t.run(ANSWERS, options), ""};
  const Files files = t.unpack(pak);
  outcome.table_after = files.count(TABLE_PATH) != 0 ? files.at(TABLE_PATH) : "";
  return outcome;
}

}  // namespace

TEST(AbusiveInput, LargeRuleFileIsReadWhole) {
  // 20 MB of comments, and the one rule last.
  const std::string rules =
      repeat("# " + repeat("长注释", 16) + "\n", static_cast<int>(scaled(200'000))) + "[101, 202],\n";
  ASSERT_GT(rules.size(), scaled(20'000'000));
  const Outcome run = run_rules(rules);
  EXPECT_EQ(0, run.result.exit_code) << run.result.err;
  EXPECT_NE(std::string::npos, run.result.out.find(success_line("成功解析了 1 条规则")));
  EXPECT_TRUE(ends_with(run.result.out, closing_banner())) << tail(run.result.out);
  EXPECT_TRUE(SWAPPED_TABLE == run.table_after);
}

TEST(AbusiveInput, TenThousandDigitIdentifierIsSwappedLikeAnyOther) {
  const std::string big = repeat("1234567890", 1000);
  const std::string table = item_table({entry(big, 0x61616161), B1});
  const Outcome run = run_rules("[000" + big + ", 202],\n", table);  // leading zeros carry no meaning
  EXPECT_EQ(0, run.result.exit_code) << run.result.err;
  EXPECT_NE(std::string::npos, run.result.out.find(pink_line("      解析配置: [" + big + ", 202]")));
  EXPECT_TRUE(ends_with(run.result.out, closing_banner())) << tail(run.result.out);
  EXPECT_TRUE(item_table({B1, entry(big, 0x61616161)}) == run.table_after);
}

TEST(AbusiveInput, TenMegabyteLineWithoutLineBreak) {
  const std::string mass(scaled(10 << 20), 'x');
  const std::string digits(scaled(10 << 20), '7');
  const struct {
    std::string name;
    std::string rules;
    std::string shown;
    std::string last;
    std::string table_after;
  } cases[] = {
      {"a rule, then the rest of the line", "[101, 202]," + mass, success_line("成功解析了 1 条规则"),
       closing_banner(), SWAPPED_TABLE},
      {"no rule at all", mass, error_line("第 1 行格式错误: " + mass), "\x1b[0m\n" + NO_PAIRS, SMALL_TABLE},
      {"an identifier of 10 MB of digits", digits + " 202", pink_line("  未找到匹配的完整块"), closing_banner(),
       SMALL_TABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = run_rules(c.rules);
    EXPECT_EQ(0, run.result.exit_code) << run.result.err.substr(0, 500);
    EXPECT_NE(std::string::npos, run.result.out.find(c.shown));
    EXPECT_TRUE(ends_with(run.result.out, c.last)) << tail(run.result.out);
    EXPECT_TRUE(c.table_after == run.table_after);
  }
}

TEST(AbusiveInput, BinaryFileAsTheRuleFile) {
  std::string every_byte, ascii_bytes;
  for (int i = 0; i < 256 * 1024; ++i) {
    every_byte += static_cast<char>(i % 256);
    ascii_bytes += static_cast<char>(i % 128);
  }
  const std::string fault = "invalid UTF-8: byte 0x80 at position 128 (invalid start byte): 'ws/配置/r.txt'";
  const struct {
    std::string name;
    std::string rules;
    std::vector<std::string> shown;
    std::string ending;
  } cases[] = {
      {"bytes that are not UTF-8",
       every_byte,
       {pink_line("  1. r.txt (无法读取行数)"), error_line("检测重复配置时出错: " + fault)},
       error_line("配置文件解析错误: " + fault) + NO_PAIRS},
      {"control characters and NULs, valid UTF-8",  // an LF and a lone CR in every 128 bytes
       ascii_bytes,
       {pink_line("  1. r.txt (共4097行)"), error_line("第 1 行格式错误: " + ascii_bytes.substr(0, 9))},
       "\x1b[0m\n" + NO_PAIRS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = run_rules(c.rules);
    EXPECT_EQ(0, run.result.exit_code) << run.result.err;
    for (const auto& line : c.shown) {
      EXPECT_NE(std::string::npos, run.result.out.find(line)) << line;
    }
    EXPECT_TRUE(ends_with(run.result.out, c.ending)) << tail(run.result.out);
    EXPECT_TRUE(SMALL_TABLE == run.table_after);
  }
}

// The tool reads a target through a buffer of fixed size and writes its rewrite the same
// way: a target larger than the whole address space allowed is swapped all the same.
TEST(AbusiveInput, TargetLargerThanTheMemoryAllowed) {
  if (built_with_address_sanitizer()) {
    GTEST_SKIP() << "AddressSanitizer needs more address space than any limit here";
  }
  const std::size_t half = 12 << 20;
  const std::string table = dense_table(A1 + std::string(half, 'x') + B1, half);  // 24 MB
  const std::string swapped = dense_table(B1 + std::string(half, 'x') + A1, half);
  for (const rlim_t address_space : {rlim_t{64} << 20, rlim_t{20} << 20}) {
    SCOPED_TRACE(address_space);
    RunOptions options;
    options.address_space_limit = address_space;
    const Outcome run = run_rules("[101, 202],\n", table, options);
    EXPECT_EQ(0, run.result.exit_code) << run.result.err;
    EXPECT_NE(std::string::npos, run.result.out.find(success_line("  成功修改 2 个完整块"))) << tail(run.result.out);
    EXPECT_TRUE(ends_with(run.result.out, closing_banner())) << tail(run.result.out);
    EXPECT_TRUE(swapped == run.table_after);
  }
}

// File names may have up to 255 bytes. A table's copy and rewrite go through a temporary
// beside it, and so does its record file, whose name is 25 bytes longer than the table's.
TEST(AbusiveInput, LongestTableNames) {
  const auto named = [](std::size_t bytes) { return std::string(bytes - 7, 'n') + ".uasset"; };
  const std::string long_name = named(225), longest_name = named(255);
  const std::string too_long_record = "系统文件别删除" + longest_name + ".txt";
  const struct {
    std::string name;
    std::string shown;
    std::string table_after;
  } cases[] = {
      {long_name, success_line("  成功修改 2 个完整块"), SWAPPED_TABLE},
      {longest_name,  // its copy is swapped only when its record file's name can be made
       error_line("记录匹配块失败: [Errno 36] File name too long: '" + too_long_record + "'") +
           pink_line("  未找到匹配的完整块"),
       SMALL_TABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    PhoneDir t;
    const std::string pak = t.make_pak("g.pak", {{"Game/CSV/Item/" + c.name, SMALL_TABLE}});
    t.write_rules("r.txt", "[101, 202],\n");
    const RunResult result = t.run(ANSWERS);
    EXPECT_EQ(0, result.exit_code) << result.err;
    EXPECT_NE(std::string::npos, result.out.find(success_line("成功复制 1 个文件到打包目录"))) << tail(result.out);
    EXPECT_NE(std::string::npos, result.out.find(c.shown)) << tail(result.out);
    EXPECT_TRUE(ends_with(result.out, closing_banner())) << tail(result.out);
    EXPECT_TRUE(c.table_after == t.unpack(pak)["Game/CSV/Item/" + c.name]);
  }
}
