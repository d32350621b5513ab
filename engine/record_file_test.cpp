#include "engine/record_file.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "console/messages.h"
#include "console/progress_bar.h"
#include "console/unicode_text.h"
#include "engine/replacement.h"
#include "tests/test_util.h"

using namespace std::string_literals;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// What the record progress bar writes for `progress` out of `total`.
std::string record_bar(long long total, long long progress) {
  RomanticProgressBar bar({.total = total, .prefix = "记录进度", .suffix = "完成", .fill = "❤", .empty = "○"});
  {
    CoutCapture drawn;  // the line is what format_line() gives; the open line is ended again
    bar.update(progress);
    end_open_line();
  }
  return bar.format_line();
}

// The lines of the record file's text after the six header lines.
std::vector<std::string> entry_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  for (int i = 0; std::getline(in, line); ++i) {
    if (i >= 6) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::string hex_of(std::string_view bytes) {
  std::string out;
  char pair[3];
  for (const char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
    out += pair;
  }
  return out;
}

Entries parsed(std::string_view text) {
  std::string why;
  const auto map = parse_record_file(text, why);
  EXPECT_TRUE(map.has_value()) << why;
  return map ? map->entries() : Entries{};
}

// Runs the recording with its console output captured.
struct Recorded {
  std::size_t count;
  std::string out;
  std::string err;
};

Recorded record(const std::string& target, const ConfigPairs& pairs, const std::string& record_path) {
  CoutCapture out;
  CerrCapture err;
  const std::size_t count = record_all_matches_to_file(target, pairs, record_path);
  return {count, out.text(), err.text()};
}

}  // namespace

TEST(ReplaceMap, LaterValueWinsAndFirstPlaceIsKept) {
  ReplaceMap map;
  map.assign("b", "1");
  map.assign("a", "2");
  map.assign("b", "3");
  map.assign("a", "longer");  // a value that grows, one that shrinks, one that empties
  map.assign("b", "");
  map.assign("a", "lo");
  EXPECT_EQ((Entries{{"b", ""}, {"a", "lo"}}), map.entries());
  EXPECT_EQ("b", map.key(0));
  EXPECT_EQ("lo", map.value(1));
}

TEST(ReplaceMap, ManyKeysKeepTheirOrderAndValues) {
  ReplaceMap map;
  Entries expected;
  for (int i = 0; i < 5000; ++i) {  // through several rounds of growth, with a few repeats
    const std::string key = "k" + std::to_string(i % 4000);
    const std::string value = std::string(static_cast<std::size_t>(i % 7), 'v') + std::to_string(i);
    map.assign(key, value);
    if (i < 4000) {
      expected.emplace_back(key, value);
    } else {
      expected[static_cast<std::size_t>(i % 4000)].second = value;
    }
  }
  EXPECT_EQ(expected, map.entries());
}

// A map that borrows its bytes gives what one that copies them gives, leaves the storage
// as it is, and refuses bytes from elsewhere.
TEST(ReplaceMap, BorrowedBytesStayWhereTheyLie) {
  const std::string storage = "bab2longer3lo";
  const std::string_view all = storage;
  ReplaceMap borrowed(all);
  ReplaceMap owned;
  const std::pair<std::string_view, std::string_view> assignments[] = {
      {all.substr(1, 1), all.substr(3, 1)}, {all.substr(0, 1), all.substr(4, 6)},
      {all.substr(1, 1), all.substr(0, 0)}, {all.substr(0, 1), all.substr(11, 2)},
      {all.substr(0, 3), all.substr(10, 1)}};
  for (const auto& [key, value] : assignments) {
    borrowed.assign(key, value);
    owned.assign(key, value);
  }
  EXPECT_EQ((Entries{{"a", ""}, {"b", "lo"}, {"bab", "3"}}), borrowed.entries());
  EXPECT_EQ(owned.entries(), borrowed.entries());
  EXPECT_EQ("bab2longer3lo", storage);
  const std::string elsewhere = "x";
  EXPECT_THROW(borrowed.assign(elsewhere, all.substr(0, 1)), std::invalid_argument);
  EXPECT_THROW(borrowed.assign(all.substr(0, 1), std::string_view(storage.data() + 12, 2)), std::invalid_argument);
}

TEST(RecordAllMatches, SwapExampleFileAndConsole) {
  ScopedTempDir dir;
  write_file(dir / "table.uexp", "ab,(100),cd.ab,(200),cd.");
  const Recorded result = record(dir / "table.uexp", {{"100", "200"}}, dir / "record.txt");
  EXPECT_EQ(2u, result.count);

  const std::string text = read_file(dir / "record.txt");
  const std::regex layout(
      "# 完整块替换记录文件\n# 格式: 旧块16进制-新块16进制\n# 文件: table\\.uexp\n"
      "# 时间: \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\n# 总替换映射数: 2\n\n"
      "61622c28313030292c63642e-61622c28323030292c63642e\n"
      "61622c28323030292c63642e-61622c28313030292c63642e\n");
  EXPECT_TRUE(std::regex_match(text, layout)) << text;

  const std::string expected = pink_line("  正在记录匹配块到文件: " + (dir / "record.txt")) + record_bar(1, 0) + "\n" +
                               pink_line("    处理配置对: 100 <-> 200") +
                               pink_line("      旧值 100: 找到 1 个完整块 (主要搜索)") +
                               pink_line("      新值 200: 找到 1 个完整块 (主要搜索)") + record_bar(1, 1) +
                               record_bar(1, 1) + "\n";
  EXPECT_EQ(expected, result.out);
  EXPECT_EQ("", result.err);
}

TEST(RecordAllMatches, PairingCases) {
  const struct {
    std::string name;
    std::string content;
    ConfigPair rule;
    std::string old_line;
    std::string new_line;
    Entries entries;
    std::string then = "";  // the line after the counts
  } cases[] = {
      {"nothing found", "xxxx5yyyyy", {"123", "456"}, "      旧值 123: 找到 0 个完整块 (无搜索)",
       "      新值 456: 找到 0 个完整块 (无搜索)", {}},
      {"second old block unpaired", "AAAA11BBBBB CCCC11DDDDD EEEE22FFFFF", {"11", "22"},
       "      旧值 11: 找到 2 个完整块 (主要搜索)", "      新值 22: 找到 1 个完整块 (主要搜索)",
       {{"AAAA11BBBBB", "EEEE22FFFFF"}, {"EEEE22FFFFF", "AAAA11BBBBB"}}},
      {"fallback old, primary new", "AAAA3BBBBB CCCC4DDDDD", {"300", "4"}, "      旧值 300: 找到 1 个完整块 (备用搜索)",
       "      新值 4: 找到 1 个完整块 (主要搜索)", {{"AAAA3BBBBB", "CCCC4DDDDD"}, {"CCCC4DDDDD", "AAAA3BBBBB"}}},
      {"equal old blocks, second assignment wins", "AAAA11BBBBB AAAA11BBBBB CCCC22DDDDD EEEE22FFFFF", {"11", "22"},
       "      旧值 11: 找到 2 个完整块 (主要搜索)", "      新值 22: 找到 2 个完整块 (主要搜索)",
       {{"AAAA11BBBBB", "EEEE22FFFFF"}, {"CCCC22DDDDD", "AAAA11BBBBB"}, {"EEEE22FFFFF", "AAAA11BBBBB"}}},
      {"leading zeros searched without them", "AAAA7BBBBB CCCC8DDDDD", {"007", "8"},
       "      旧值 7: 找到 1 个完整块 (主要搜索)", "      新值 8: 找到 1 个完整块 (主要搜索)",
       {{"AAAA7BBBBB", "CCCC8DDDDD"}, {"CCCC8DDDDD", "AAAA7BBBBB"}}},
      {"same identifier twice: nothing to swap", "AAAA5BBBBB CCCC5DDDDD", {"5", "005"},
       "      旧值 5: 找到 2 个完整块 (主要搜索)", "      新值 5: 找到 2 个完整块 (主要搜索)", {},
       pink_line("      两个ID相同，不交换")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    write_file(dir / "t", c.content);
    const Recorded result = record(dir / "t", {c.rule}, dir / "r.txt");
    EXPECT_EQ(c.entries.size(), result.count);
    EXPECT_NE(std::string::npos,
              result.out.find(pink_line(c.old_line) + pink_line(c.new_line) + c.then + record_bar(1, 1)))
        << result.out;
    const std::string text = read_file(dir / "r.txt");
    EXPECT_NE(std::string::npos, text.find("# 总替换映射数: " + std::to_string(c.entries.size()) + "\n\n"));
    std::vector<std::string> expected_lines;
    for (const auto& [old_block, new_block] : c.entries) {
      expected_lines.push_back(hex_of(old_block) + "-" + hex_of(new_block));
    }
    EXPECT_EQ(expected_lines, entry_lines(text));
  }
}

TEST(RecordAllMatches, LaterRuleOverwritesAndKeepsThePlace) {
  ScopedTempDir dir;
  write_file(dir / "t", "AAAA1BBBBB CCCC2DDDDD EEEE3FFFFF");
  const Recorded result = record(dir / "t", {{"1", "2"}, {"1", "3"}}, dir / "r.txt");
  EXPECT_EQ(3u, result.count);
  const Entries expected = {{"AAAA1BBBBB", "EEEE3FFFFF"}, {"CCCC2DDDDD", "AAAA1BBBBB"}, {"EEEE3FFFFF", "AAAA1BBBBB"}};
  EXPECT_EQ(expected, parsed(read_file(dir / "r.txt")));
}

TEST(RecordAllMatches, FallbackLinesComeBetweenRuleAndCounts) {
  ScopedTempDir dir;
  write_file(dir / "t", "AAAA1BBBBB CCCC2DDDDD");
  const Recorded result = record(dir / "t", {{"100", "200"}}, dir / "r.txt");
  EXPECT_EQ(2u, result.count);
  EXPECT_NE(std::string::npos,
            result.out.find(pink_line("    处理配置对: 100 <-> 200") + pink_line("      主要搜索未找到 100，尝试二次搜索: 1") +
                            pink_line("      主要搜索未找到 200，尝试二次搜索: 2") +
                            pink_line("      旧值 100: 找到 1 个完整块 (备用搜索)")));
}

TEST(RecordAllMatches, FailuresReportAndReturnZero) {
  ScopedTempDir dir;
  write_file(dir / "t", "ab,(100),cd.ab,(200),cd.");
  write_file(dir / "plain-file", "x");
  const struct {
    std::string name;
    std::string target;
    std::string record_path;
  } cases[] = {
      {"missing target", dir / "missing", dir / "r1.txt"},
      {"target is a folder", dir.path(), dir / "r2.txt"},
      {"record folder is a file", dir / "t", dir / "plain-file/r.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Recorded result = record(c.target, {{"100", "200"}}, c.record_path);
    EXPECT_EQ(0u, result.count);
    EXPECT_NE(std::string::npos, result.out.find("\x1b[1;91m✗ 记录匹配块失败: ")) << result.out;
    EXPECT_NE(std::string::npos, result.err.find("ROSEKIT 诊断报告")) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("record_all_matches_to_file")) << result.err;
    EXPECT_FALSE(std::filesystem::exists(c.record_path));
  }
}

TEST(RecordAllMatches, FailedWriteKeepsThePreviousRecord) {
  ScopedTempDir dir;
  std::filesystem::create_directories(dir / "records");
  write_file(dir / "records/r.txt", "previous");
  write_file(dir / "t", "ab,(100),cd.ab,(200),cd.");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "records").c_str(), 0555);
  const auto child = run_in_child(
      [&] { return static_cast<int>(record_all_matches_to_file(dir / "t", {{"100", "200"}}, dir / "records/r.txt")); },
      /*as_nobody=*/true);
  EXPECT_EQ(0, child.exit_code);
  EXPECT_NE(std::string::npos, child.output.find("记录匹配块失败: ")) << child.output;
  EXPECT_EQ("previous", read_file(dir / "records/r.txt"));
}

TEST(ParseRecordFile, LineCases) {
  const struct {
    std::string line;
    Entries entries;
  } cases[] = {
      {"0a0b-0c", {{"\x0a\x0b", "\x0c"}}},
      {"0A0B-FF", {{"\x0a\x0b", "\xff"}}},               // upper case
      {"  0a 0b - 0c\t", {{"\x0a\x0b", "\x0c"}}},        // spaces around pairs and the hyphen
      {"\u30000a-0b\u3000", {{"\x0a", "\x0b"}}},         // ideographic spaces trimmed
      {"0 a-0b", {}},                                      // space inside a pair
      {"0a-0b-0c", {}},                                    // second hyphen
      {"0a0-0b", {}},                                      // odd digit count
      {"0g-0b", {}},                                       // not a hex digit
      {"0a-", {{"\x0a", ""}}},                             // empty new half
      {"-0a", {}},                                         // empty old half
      {"# 0a-0b", {}},
      {"  # 0a-0b", {}},
      {"0a0b", {}},                                        // no hyphen
      {"0a-0b\u30000c", {}},                               // non-ASCII space inside
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.entries, parsed("# header\n\n" + c.line + "\n"));
  }
}

TEST(ParseRecordFile, LineEndsAndRepeatedKeys) {
  EXPECT_EQ((Entries{{"\x01", "\x05"}, {"\x02", "\x03"}}), parsed("01-04\r\n02-03\r01-05"));
}

TEST(ParseRecordFile, InvalidUtf8IsAFailureWithTheDecodersText) {
  const struct {
    std::string text;
    std::string why;  // after "'utf-8' codec can't decode byte "
  } cases[] = {
      {"01-02\n\xff\n"s, "0xff in position 6: invalid start byte"},
      {"ok\x80"s, "0x80 in position 2: invalid start byte"},
      {"\xc0\xaf"s, "0xc0 in position 0: invalid start byte"},       // overlong by its lead
      {"\xf5\x80\x80\x80"s, "0xf5 in position 0: invalid start byte"},  // above U+10FFFF by its lead
      {"01-02\n\xe4\xb8"s, "0xe4 in position 6: unexpected end of data"},
      {"a\xc2x"s, "0xc2 in position 1: invalid continuation byte"},
      {"\xe0\x80\x80"s, "0xe0 in position 0: invalid continuation byte"},  // overlong
      {"\xe0\x80"s, "0xe0 in position 0: invalid continuation byte"},      // overlong, cut off
      {"\xed\xa0\x80"s, "0xed in position 0: invalid continuation byte"},  // surrogate
      {"\xf4\x90\x80\x80"s, "0xf4 in position 0: invalid continuation byte"},  // above U+10FFFF
      {"\xf4\x8f\xbf"s, "0xf4 in position 0: unexpected end of data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex_of(c.text));
    std::string why;
    EXPECT_FALSE(parse_record_file(c.text, why).has_value());
    EXPECT_EQ("'utf-8' codec can't decode byte " + c.why, why);
  }
}

TEST(ParseRecordFile, ReadsBackWhatFormatWrites) {
  ReplaceMap map;
  map.assign("ab,(100),cd."s, "ab,(2000),cd."s);
  map.assign("\0\xff-#\r\n"s, ""s);
  map.assign("x"s, "\x80"s);
  const std::string text = format_record_file(map, "名字.uexp", "2024-01-02 03:04:05");
  EXPECT_EQ(map.entries(), parsed(text));
  EXPECT_EQ(0u, text.find("# 完整块替换记录文件\n# 格式: 旧块16进制-新块16进制\n# 文件: 名字.uexp\n"
                          "# 时间: 2024-01-02 03:04:05\n# 总替换映射数: 3\n\n"));
}

// A target name is the archive's to choose: a line break or a byte that is not UTF-8 in
// it must neither add an entry nor make the record file unreadable.
TEST(ParseRecordFile, StrangeTargetNamesStayInTheirHeaderLine) {
  ReplaceMap map;
  map.assign("ab"s, "cd"s);
  const std::string text = format_record_file(map, "a\n6162-7a7a\rb\xff.uexp", "2024-01-02 03:04:05");
  EXPECT_EQ(map.entries(), parsed(text));
  EXPECT_NE(std::string::npos, text.find("# 文件: a 6162-7a7a b\uFFFD.uexp\n"));
}

TEST(ParseRecordFile, EveryTruncationParsesOrFailsCleanly) {
  ReplaceMap map;
  map.assign("ab,(100),cd."s, "ab,(200),cd."s);
  map.assign("ab,(200),cd."s, "ab,(100),cd."s);
  const std::string text = format_record_file(map, "表.uexp", "2024-01-02 03:04:05");
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::string why;
    const auto result = parse_record_file(text.substr(0, cut), why);
    if (!result) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    for (const auto& entry : result->entries()) {
      EXPECT_EQ(12u, entry.first.size());  // a cut half is odd or shorter; it must not appear whole
      EXPECT_TRUE(entry.second.empty() || entry.second.size() <= 12u);
    }
  }
}

// The record's write fails part-way (a file-size limit, which holds for root too): the
// previous record stays and no temporary is left.
TEST(RecordAllMatches, FailedRewriteKeepsThePreviousRecord) {
  ScopedTempDir dir;
  const std::string record_path = dir / "r.txt";
  write_file(record_path, "previous");
  write_file(dir / "t", "ab,(100),cd.ab,(200),cd.");
  const auto child = run_in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return static_cast<int>(record_all_matches_to_file(dir / "t", {{"100", "200"}}, record_path));
  });
  EXPECT_EQ(0, child.exit_code);
  EXPECT_NE(std::string::npos, child.output.find("记录匹配块失败: [Errno 27] File too large: '" + record_path + "'"))
      << child.output;
  EXPECT_EQ("previous", read_file(record_path));
  EXPECT_EQ(2, std::distance(std::filesystem::directory_iterator(dir.path()), {}));  // no temporary left
}

TEST(RecordFileName, LongNamesAreCutToFitAndStayApart) {
  const auto repeated = [](std::string_view text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      out += text;
    }
    return out;
  };
  const std::string prefix = "系统文件别删除";  // 21 bytes, and ".txt" makes 25
  const struct {
    std::string name;
    bool shortened;
  } cases[] = {
      {"ItemTable.uasset", false},
      {std::string(230, 'n'), false},  // 255 bytes in all: the longest name kept whole
      {std::string(231, 'n'), true},
      {std::string(255, 'n'), true},
      {repeated("字", 85), true},
      {repeated("é", 120) + "x", true},
      {std::string(240, 'n') + "\xff", true},  // not UTF-8: cut by bytes all the same
  };
  ScopedTempDir dir;
  std::set<std::string> names;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    const RecordFileName record = record_file_name(c.name);
    EXPECT_EQ(c.shortened, record.shortened);
    EXPECT_EQ(record.name, record_file_name(c.name).name);  // the same target, the same record every run
    if (!c.shortened) {
      EXPECT_EQ(prefix + c.name + ".txt", record.name);
      continue;
    }
    const std::string kept = record.name.substr(prefix.size(), record.name.size() - prefix.size() - 21);
    EXPECT_EQ(prefix, record.name.substr(0, prefix.size()));
    EXPECT_EQ(0u, c.name.find(kept));  // a start of the name, of whole characters
    EXPECT_GE(kept.size(), 210u);
    EXPECT_FALSE(find_utf8_fault(kept));
    const std::string end = record.name.substr(record.name.size() - 21);
    EXPECT_TRUE(std::regex_match(end, std::regex("~[0-9a-f]{16}\\.txt"))) << end;
    EXPECT_LE(record.name.size(), 255u);
    write_file(dir / record.name, "made");  // the folder takes the name
    names.insert(record.name);
  }
  // Names that differ only past the cut get records of their own.
  const std::string long_start(254, 'n');
  EXPECT_NE(record_file_name(long_start + "a").name, record_file_name(long_start + "b").name);
  EXPECT_EQ(5u, names.size());
}

// Read in small pieces, a record file gives the entries and the error of the whole text:
// breaks (a CR LF among them) and characters cut between two reads, a line longer than a
// piece, and a fault in a later piece at its offset in the file.
TEST(ParseRecordFile, PiecesGiveWhatTheWholeTextGives) {
  const std::string lines = "# 注释 00-11\r\n0a0b-0c0d\r\n  0e 0f - 1011\n\n1213-1415\r"
                            "0a0b-ffff\r\n" + std::string(40, '0') + "-" + std::string(40, '1') + "\n1617-1819";
  const std::string faulty = lines + "\n# \xe4\xb8\n2021-2223\n";
  for (const std::string& text : {lines, faulty}) {
    std::string whole_why;
    const std::optional<ReplaceMap> whole = parse_record_file(text, whole_why);
    for (const std::size_t piece : {1u, 2u, 3u, 7u, 16u}) {
      SCOPED_TRACE(hex_of(text) + " in pieces of " + std::to_string(piece));
      InputWindow input(read_from(text, piece));
      std::string why;
      const std::optional<ReplaceMap> read = parse_record_file(input, text.size(), why);
      ASSERT_EQ(whole.has_value(), read.has_value());
      if (whole) {
        EXPECT_EQ(whole->entries(), read->entries());
      } else {
        EXPECT_EQ(whole_why, why);
      }
    }
  }
  std::string why;
  EXPECT_EQ(5u, parse_record_file(lines, why)->size());  // 0a0b twice
  EXPECT_FALSE(parse_record_file(faulty, why).has_value());
}

namespace {

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// A name-table entry: the 32-bit little-endian length of `name` with its NUL, the name,
// the NUL and two 16-bit hashes of bytes that are not digits.
std::string name_entry(const std::string& name) {
  const auto length = static_cast<std::uint32_t>(name.size() + 1);
  std::string out;
  for (int i = 0; i < 4; ++i) {
    out += static_cast<char>(length >> (8 * i) & 0xFF);
  }
  return out + name + "\0hash"s;
}

}  // namespace

TEST(NameEntryShape, Cases) {
  const struct {
    std::string name;
    std::string block;
    bool shape;
  } cases[] = {
      {"row name", "\x04\0\0\0" "101\0hash"s, true},
      {"one digit", "\x02\0\0\0" "7\0hash"s, true},
      {"eight digits", name_entry("62200002"), true},
      {"inside a longer name", "con_62200002\0hash"s, false},
      {"length one short", "\x03\0\0\0" "101\0hash"s, false},
      {"length without the NUL counted twice", "\x05\0\0\0" "101\0hash"s, false},
      {"high length byte set", "\x04\0\x01\0" "101\0hash"s, false},
      {"no NUL after the digits", "\x04\0\0\0" "101xhash"s, false},
      {"digits only", "123456789"s, false},
      {"shorter than any block", "\x01\0\0\0\0"s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.shape, has_name_entry_shape(c.block));
  }
}

// An identifier that also stands inside a longer name ("Icon_…") pairs that block with a
// row name: a warning after the rule's counts, and the pairs are still recorded.
TEST(RecordAllMatches, WarnsOfPairsOfDifferentShapeAndCountsWhatRulesDid) {
  ScopedTempDir dir;
  write_file(dir / "t", name_entry("Icon_62200002") + name_entry("62200002") + name_entry("1001") +
                            name_entry("2002") + name_entry("3003"));
  const ConfigPairs rules = {{"62200002", "1001"}, {"2002", "3003"}, {"999", "1001"}, {"888", "777"}};
  RuleResults results = {RuleResult::NOTHING_FOUND, RuleResult::NOTHING_FOUND, RuleResult::NOTHING_FOUND,
                         RuleResult::SWAPPED};  // an earlier table swapped the last rule's blocks
  CoutCapture out;
  EXPECT_EQ(4u, record_all_matches_to_file(dir / "t", rules, dir / "r.txt", results));
  EXPECT_NE(std::string::npos,
            out.text().find(pink_line("      新值 1001: 找到 1 个完整块 (主要搜索)") +
                            warning_line("⚠ 62200002 <-> 1001: 1 对完整块一个是名称条目一个不是，交换可能损坏物品表")))
      << out.text();
  EXPECT_EQ(1u, count_of(out.text(), "⚠"));  // the rows 2002 and 3003 have one shape
  EXPECT_EQ((RuleResults{RuleResult::SWAPPED, RuleResult::SWAPPED, RuleResult::ONE_FOUND, RuleResult::SWAPPED}),
            results);
}

TEST(RecordAllMatches, ShapeWarningsOfATableListTheFirstTen) {
  ScopedTempDir dir;
  std::string table;
  ConfigPairs rules;
  for (int i = 1; i <= 12; ++i) {
    table += name_entry("Icon_" + std::to_string(100 + i)) + name_entry(std::to_string(200 + i));
    rules.push_back({std::to_string(100 + i), std::to_string(200 + i)});
  }
  write_file(dir / "t", table);
  const Recorded result = record(dir / "t", rules, dir / "r.txt");
  EXPECT_EQ(24u, result.count);
  EXPECT_EQ(11u, count_of(result.out, "⚠"));
  EXPECT_NE(std::string::npos, result.out.find("⚠ 110 <-> 210: 1 对")) << result.out;
  EXPECT_EQ(std::string::npos, result.out.find("⚠ 111 <-> 211")) << result.out;
  EXPECT_NE(std::string::npos, result.out.find(warning_line("⚠ 另有 2 条规则有形状不同的完整块对，未逐条列出")));
}

// A record file is the tool's own file: a link in its place gives way to one, and the
// file the link named stays as it was. Recording the same rules again says nothing of a
// swap back: that is judged from the tables themselves, not from record files.
TEST(RecordAllMatches, LinkInTheRecordFilesPlaceIsReplacedAndNoSwapBackIsGuessed) {
  ScopedTempDir dir;
  write_file(dir / "t", "AAAA1BBBBB CCCC2DDDDD EEEE3FFFFF");
  write_file(dir / "users", "the user's own file");
  std::filesystem::create_symlink(dir / "users", dir / "r.txt");
  EXPECT_EQ(2u, record(dir / "t", {{"1", "2"}}, dir / "r.txt").count);
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "r.txt"));
  EXPECT_EQ("the user's own file", read_file(dir / "users"));
  EXPECT_EQ(2u, replace_using_record_file(dir / "t", dir / "r.txt").modified_count);
  const Recorded again = record(dir / "t", {{"1", "2"}}, dir / "r.txt");
  EXPECT_EQ(2u, again.count);
  EXPECT_EQ(std::string::npos, again.out.find("换回")) << again.out;
}

// The step goes on to the re-import only after a record that was written: a failure is
// no value, not 0 entries. A rule of one identifier twice leaves the earlier swap alone.
TEST(RecordAllMatches, FailureIsNoCountAndARuleOfOneIdentifierSwapsNothing) {
  ScopedTempDir dir;
  write_file(dir / "t", "AAAA1BBBBB CCCC2DDDDD");
  const struct {
    std::string name;
    ConfigPairs rules;
    std::string record_path;
    std::optional<std::size_t> count;
    RuleResults results;
  } cases[] = {
      {"nothing found", {{"7", "8"}}, dir / "r.txt", 0, {RuleResult::NOTHING_FOUND}},
      {"record file cannot be written", {{"1", "2"}}, dir / "folder-in-the-way", std::nullopt, {RuleResult::SWAPPED}},
      {"target cannot be read", {{"1", "2"}}, dir / "r.txt", std::nullopt, {RuleResult::NOTHING_FOUND}},
      {"one identifier twice", {{"1", "2"}, {"01", "1"}}, dir / "r.txt", 2,
       {RuleResult::SWAPPED, RuleResult::SAME_IDENTIFIER}},
  };
  std::filesystem::create_directories(dir / "folder-in-the-way/x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = c.name == "target cannot be read" ? dir / "absent" : dir / "t";
    RuleResults results(c.rules.size(), RuleResult::NOTHING_FOUND);
    CoutCapture out;
    CerrCapture err;
    EXPECT_EQ(c.count, record_all_matches_to_file(target, c.rules, c.record_path, results));
    EXPECT_EQ(c.results, results);
  }
  const Entries swap = {{"AAAA1BBBBB", "CCCC2DDDDD"}, {"CCCC2DDDDD", "AAAA1BBBBB"}};
  EXPECT_EQ(swap, parsed(read_file(dir / "r.txt")));
}
