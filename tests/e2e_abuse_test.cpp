// Whole runs on abusive input: a large rule file, an identifier of 10,000 digits, a line
// of 10 MB without a line break, a binary file as the rule file, a target larger than
// the memory the tool may take, the longest table names, escape sequences in files and
// names, and FIFOs and devices in the rule folder. Each run ends with the tool's own line and the
// normal exit status, never a crash. (The sizes here show the behaviour; the peak memory
// of the big cases is measured by bench/peak_memory.sh.)
#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/unicode_text.h"
#include "engine/record_file.h"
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
      {"no rule at all", mass,
       error_line("第 1 行格式错误: " + mass.substr(0, 200) + "…（共 " + std::to_string(mass.size()) + " 字节）"),
       "\x1b[0m\n" + NO_PAIRS, SMALL_TABLE},
      {"an identifier of 10 MB of digits", digits + " 202", pink_line("  未找到匹配的完整块"),
       error_line("没有交换任何完整块，未打包，PAK未改动"), SMALL_TABLE},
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
       {pink_line("  1. r.txt (共4097行)"),
        error_line("第 1 行格式错误: \\x00\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08")},  // shown, not obeyed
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

// A rule file is read line by line through a buffer of fixed size, and a long malformed
// line is shown by its start and its length: a 64 MiB line needs neither the memory nor
// the screen it would take whole.
TEST(AbusiveInput, HugeMalformedRuleLine) {
  if (built_with_address_sanitizer()) {
    GTEST_SKIP() << "AddressSanitizer needs more address space than any limit here";
  }
  const std::size_t size = std::size_t{64} << 20;
  RunOptions options;
  options.address_space_limit = rlim_t{64} << 20;
  const Outcome run = run_rules(std::string(size, 'x') + "\n", SMALL_TABLE, options);
  EXPECT_EQ(0, run.result.exit_code) << run.result.err;
  EXPECT_LT(run.result.out.size(), std::size_t{1} << 20);
  EXPECT_NE(std::string::npos,
            run.result.out.find(error_line("第 1 行格式错误: " + std::string(200, 'x') + "…（共 " +
                                           std::to_string(size) + " 字节）")))
      << tail(run.result.out);
  EXPECT_TRUE(ends_with(run.result.out, NO_PAIRS)) << tail(run.result.out);
  EXPECT_TRUE(SMALL_TABLE == run.table_after);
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
// beside it, and so does its record file, whose name is 25 bytes longer than the table's:
// where that passes 255 bytes, the record file gets a shorter name, and the run says which.
TEST(AbusiveInput, LongestTableNames) {
  const auto named = [](std::size_t bytes) { return std::string(bytes - 7, 'n') + ".uasset"; };
  const std::string long_name = named(230), longest_name = named(255);
  const std::string short_record = record_file_name(longest_name).name;
  ASSERT_EQ("系统文件别删除" + std::string(213, 'n'), short_record.substr(0, 234));
  const struct {
    std::string name;
    std::string record;
    std::string shown;
  } cases[] = {
      {long_name, "系统文件别删除" + long_name + ".txt", pink_line("处理文件: " + long_name)},
      {longest_name, short_record,
       pink_line("处理文件: " + longest_name) + pink_line("  记录文件名过长，改用: " + short_record) +
           pink_line("  正在记录匹配块到文件: " + short_record)},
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
    EXPECT_NE(std::string::npos, result.out.find(success_line("  成功修改 2 个完整块"))) << tail(result.out);
    EXPECT_EQ(c.name == longest_name, result.out.find("记录文件名过长") != std::string::npos);
    EXPECT_TRUE(ends_with(result.out, closing_banner())) << tail(result.out);
    EXPECT_TRUE(SWAPPED_TABLE == t.unpack(pak)["Game/CSV/Item/" + c.name]);
    EXPECT_NE(std::string::npos, read_file(t.dir_ / c.record).find(hex(A1) + "-" + hex(B1) + "\n"));
  }
}

namespace {

// The escape sequences the tool writes itself: its colours and the reset.
const std::string OWN_SEQUENCES[] = {"\x1b[1;95m", "\x1b[1;91m", "\x1b[1;92m", "\x1b[1;93m", "\x1b[40m", "\x1b[0m"};

// The first control character in `out` (as "\\x.." text, with what follows it) that is
// not a line break, a tab or the start of one of the tool's own sequences; "" when none.
std::string stray_control(const std::string& out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto byte = static_cast<unsigned char>(out[i]);
    const bool c1 = byte == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) < 0xA0;
    if (byte == '\n' || byte == '\t' || (byte >= 0x20 && byte != 0x7F && !c1)) {
      continue;
    }
    const auto own = [&](const std::string& sequence) {
      return out.compare(i, sequence.size(), sequence) == 0;
    };
    if (byte == 0x1b && std::any_of(std::begin(OWN_SEQUENCES), std::end(OWN_SEQUENCES), own)) {
      continue;
    }
    if (byte == '\r' && out.compare(i + 1, 7, "\x1b[1;95m") == 0) {
      continue;  // the progress bar redraws its line
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
    return hex + out.substr(i + 1, 20);
  }
  return "";
}

}  // namespace

// Escape sequences in a shared rule file and in the names of the PAK, the rule file and
// an item table reach the screen as visible text; the run itself goes on as usual.
TEST(AbusiveInput, TextFromFilesCannotDriveTheTerminal) {
  PhoneDir t;
  const std::string table = "Game/CSV/Item/Item\x9b" "2JTable.uasset";  // a lone C1 byte: not UTF-8
  const std::string pak = t.make_pak("p\x1b[2J.pak", {{table, SMALL_TABLE}});
  // Line 1 retitles the window and rings the bell; line 3, a duplicate, holds a C1 CSI and DEL.
  t.write_rules("r\x1b]0;T\a.txt",
                "\x1b]0;PWNED\abad line\n[101, 202],\n[303, 202] \xc2\x9b" "31m\x7f\n");
  const RunResult result = t.run("\n1\n1\n2\n");
  EXPECT_EQ(0, result.exit_code) << result.err;
  EXPECT_EQ("", stray_control(result.out));
  EXPECT_FALSE(find_utf8_fault(result.out));
  for (const std::string& line : {
           pink_line("  1. p\\x1b[2J.pak"),
           success_line("已选择PAK文件: p\\x1b[2J.pak"),
           pink_line("  1. r\\x1b]0;T\\x07.txt (共3行)"),
           success_line("已选择配置文件: r\\x1b]0;T\\x07.txt"),
           error_line("  第 3 行 (新值同第 2 行): [303, 202] \\x9b31m\\x7f"),
           error_line("第 1 行格式错误: \\x1b]0;PWNED\\x07bad line"),
           pink_line("正在解包: p\\x1b[2J.pak"),
           std::string("\x1b[1;95m  1. Game/CSV/Item/Item\\x9b2JTable.uasset ("),
           pink_line("处理文件: Item\\x9b2JTable.uasset"),
           pink_line("  正在记录匹配块到文件: 系统文件别删除Item\\x9b2JTable.uasset.txt"),
       }) {
    EXPECT_NE(std::string::npos, result.out.find(line)) << line;
  }
  EXPECT_TRUE(ends_with(result.out, closing_banner())) << tail(result.out);
  EXPECT_TRUE(SWAPPED_TABLE == t.unpack(pak)[table]);
}

// Step 2 lists whatever the rule folder holds. A FIFO, a device or a link to one is not
// opened to count its lines; chosen, it fails the steps that read it, with their lines.
TEST(AbusiveInput, OddFilesInTheRuleFolder) {
  PhoneDir t;
  t.make_pak("g.pak", {{TABLE_PATH, SMALL_TABLE}});
  t.write_rules("r.txt", "[101, 202],\n");
  const std::string folder = t.dir_.workspace("配置/");
  ASSERT_EQ(0, ::mkfifo((folder + "fifo.txt").c_str(), 0644));
  ASSERT_EQ(0, ::symlink("/dev/zero", (folder + "zero.py").c_str()));
  ASSERT_EQ(0, ::symlink("fifo.txt", (folder + "to_fifo.py").c_str()));
  ASSERT_EQ(0, ::symlink("/dev/null", (folder + "null.txt").c_str()));
  for (const std::string name : {"fifo.txt", "zero.py", "to_fifo.py", "null.txt"}) {
    SCOPED_TRACE(name);
    // The menu's order is the folder's: find the entry's number in a first run.
    const RunResult menu = t.run("\n1\n0\n");
    const auto at = menu.out.find(". " + name + " (无法读取行数)");
    ASSERT_NE(std::string::npos, at) << tail(menu.out);
    EXPECT_NE(std::string::npos, menu.out.find(". r.txt (共1行)"));
    const std::size_t number_at = menu.out.rfind("  ", at) + 2;
    const std::string number = menu.out.substr(number_at, at - number_at);

    const RunResult result = t.run("\n1\n" + number + "\n");
    const std::string why = "不是普通文件: 'ws/配置/" + name + "'";
    EXPECT_EQ(0, result.exit_code) << result.err;
    EXPECT_NE(std::string::npos, result.out.find(error_line("检测重复配置时出错: " + why))) << tail(result.out);
    EXPECT_TRUE(ends_with(result.out, error_line("配置文件解析错误: " + why) + NO_PAIRS)) << tail(result.out);
  }
}
