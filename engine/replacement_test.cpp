/*
 * Checks the rewriting of a target by its record file: the resulting bytes, the counts, the
 * console text and what is left in the folder. The file tests write a target into a fresh
 * temporary folder, take a record from record_text() or record_all_matches_to_file, run
 * replace_using_record_file and compare the results. The overlap cases need no files and drive
 * replace_blocks on strings instead. Where a test needs fewer rights or a process limit, the
 * rewrite runs in a child whose exit code carries modified_count, so 0 there means that nothing
 * was replaced.
 */
#include "engine/replacement.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "console/messages.h"
#include "console/progress_bar.h"
#include "tests/engine_oracle.h"
#include "tests/test_util.h"

using namespace std::string_literals;

namespace {

// The bar is updated before its text is read, because format_line() is asked for the state after
// `progress`. In the expectations below, `total` is the number of loaded mappings, not the number
// of places in the target.
std::string replace_bar(long long total, long long progress) {
  RomanticProgressBar bar({.total = total, .prefix = "替换进度", .suffix = "完成", .fill = "💝", .empty = "○"});
  {
    CoutCapture drawn;  // the line is what format_line() gives; the open line is ended again
    bar.update(progress);
    end_open_line();
  }
  return bar.format_line();
}

// Entry lines go in verbatim, so a case can pass malformed ones. The count in the header is simply
// the number of lines given, valid or not.
std::string record_text(const std::vector<std::string>& entry_lines) {
  std::string text = "# 完整块替换记录文件\n# 格式: 旧块16进制-新块16进制\n# 文件: t\n# 时间: 2024-01-02 03:04:05\n"
                     "# 总替换映射数: " + std::to_string(entry_lines.size()) + "\n\n";
  for (const std::string& line : entry_lines) {
    text += line + "\n";
  }
  return text;
}

struct Replaced {
  ReplaceOutcome outcome;
  std::string out;
  std::string err;
};

// Both captures must exist before the call so that no message escapes them, and their texts are
// copied into the result before they end.
Replaced replace(const std::string& target, const std::string& record_path) {
  CoutCapture out;
  CerrCapture err;
  const ReplaceOutcome outcome = replace_using_record_file(target, record_path);
  return {outcome, out.text(), err.text()};
}

// A file renamed over another brings its own inode along, so an unchanged number shows that the
// target was not swapped for a new file. `info` starts zeroed, which makes the result 0 when stat
// fails.
ino_t inode_of(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_ino;
}

ReplaceMap map_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  ReplaceMap map;
  for (const auto& [key, value] : entries) {
    map.assign(key, value);
  }
  return map;
}

}  // namespace

// The record is made from the target itself, so its two entries hold the surroundings of 100 and
// 200 as they stand in the file. One pass then exchanges the numbers; if replaced bytes were
// scanned again, the first place could turn back.
TEST(ReplaceUsingRecordFile, SwapExampleEndToEnd) {
  ScopedTempDir dir;
  write_file(dir / "t", "ab,(100),cd.ab,(200),cd.");
  {
    CoutCapture quiet;
    ASSERT_EQ(2u, record_all_matches_to_file(dir / "t", {{"100", "200"}}, dir / "r.txt"));
  }
  const Replaced result = replace(dir / "t", dir / "r.txt");
  EXPECT_EQ(2u, result.outcome.modified_count);
  EXPECT_EQ(0u, result.outcome.overlapping_places);
  EXPECT_EQ("ab,(200),cd.ab,(100),cd.", read_file(dir / "t"));
  // The whole output is compared, which fixes the order too: load message, bar at 0, bar at the
  // final count, line end, success message.
  const std::string expected = pink_line("  从记录文件加载了 2 个替换映射") + replace_bar(2, 0) + replace_bar(2, 2) + "\n" +
                               success_line("  使用记录文件替换完成: 总共替换 2 个完整块");
  EXPECT_EQ(expected, result.out);
}

// Record lines are hex, so 616263-78 turns "abc" into "x". In "aab" with a to b and b to a, each
// input byte is replaced once, giving "bba" and a count of 3. In the last case both "ab" places
// count as modified although their bytes stay the same; only c to d changes something, hence 3
// modified and 1 changed.
TEST(ReplaceUsingRecordFile, ContentCases) {
  const struct {
    std::string name;
    std::string content;
    std::vector<std::string> lines;
    std::string expected;
    std::size_t count;
    std::size_t changed;  // of those, blocks whose bytes changed
  } cases[] = {
      {"longest first", "abcabc", {"616263-78", "6162-7979"}, "xx", 2, 2},
      {"longest first, other order", "abcabc", {"6162-7979", "616263-78"}, "xx", 2, 2},
      {"empty new half deletes", "zabzabz", {"6162-"}, "zzz", 2, 2},
      {"later line wins", "ab", {"6162-31", "6162-32"}, "2", 1, 1},
      {"upper case and spaces", "ab", {"61 62 - 5A"}, "Z", 1, 1},
      {"never matches: same bytes", "hello", {"7a7a-31"}, "hello", 0, 0},
      {"replaced output is not scanned again", "aab", {"61-62", "62-61"}, "bba", 3, 3},
      {"unequal lengths", "xaxbx", {"61-313233", "62-"}, "x123xx", 2, 2},
      {"a block into itself changes nothing", "abcab", {"6162-6162", "63-64"}, "abdab", 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    write_file(dir / "t", c.content);
    write_file(dir / "r.txt", record_text(c.lines));
    const Replaced result = replace(dir / "t", dir / "r.txt");
    EXPECT_EQ(c.count, result.outcome.modified_count);
    EXPECT_EQ(c.changed, result.outcome.changed_count);
    EXPECT_FALSE(result.outcome.failed);
    EXPECT_EQ(c.expected, read_file(dir / "t"));
    // The success line is expected for a count of 0 as well: a record that matches nowhere is not
    // a failure.
    EXPECT_NE(std::string::npos,
              result.out.find(success_line("  使用记录文件替换完成: 总共替换 " + std::to_string(c.count) + " 个完整块")));
  }
}

// A second copy written in the same pass gets the same bytes, and the outcome holds the
// size and digest of what was written, as a reading of the file gives them. When that
// copy cannot be written, neither file changes.
TEST(ReplaceUsingRecordFile, WritesASecondCopyAndTheDigestInOnePass) {
  for (const bool copy_writable : {true, false}) {
    SCOPED_TRACE(copy_writable ? "second copy written" : "second copy in a missing folder");
    ScopedTempDir dir;
    write_file(dir / "t", "xaxbx");
    write_file(dir / "flat", "xaxbx");
    write_file(dir / "r.txt", record_text({"61-313233", "62-"}));
    const std::string also = copy_writable ? dir / "flat" : dir / "missing/flat";
    CoutCapture out;
    CerrCapture err;
    const ReplaceOutcome outcome = replace_using_record_file(dir / "t", dir / "r.txt", also);
    EXPECT_EQ(!copy_writable, outcome.failed);
    EXPECT_EQ(copy_writable ? "x123xx" : "xaxbx", read_file(dir / "t"));
    EXPECT_EQ(copy_writable ? "x123xx" : "xaxbx", read_file(dir / "flat"));
    if (copy_writable) {
      // The digest is taken by reading the target back from disk, so it is compared with what
      // really landed there and not with the rewrite's own bookkeeping.
      std::string why;
      const auto read = digest_of_file(dir / "t", why);
      ASSERT_TRUE(read.has_value()) << why;
      EXPECT_EQ(*read, outcome.written);
    }
  }
}

// The undecodable lines cover a space inside a hex pair, a second dash, a non-hex digit and an odd
// number of digits. Spaces between pairs are fine, as "61 62 - 5A" in ContentCases shows.
TEST(ReplaceUsingRecordFile, NoValidEntryLeavesTheTargetAlone) {
  const struct {
    std::string name;
    std::vector<std::string> lines;
  } cases[] = {
      {"header only", {}},
      {"nothing decodes", {"0 a-0b", "0a-0b-0c", "zz-00", "abc-00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    write_file(dir / "t", "ab");
    write_file(dir / "r.txt", record_text(c.lines));
    const ino_t before = inode_of(dir / "t");
    const Replaced result = replace(dir / "t", dir / "r.txt");
    EXPECT_EQ(0u, result.outcome.modified_count);
    // Exact equality also rules out a progress bar or a success line after this message.
    EXPECT_EQ(pink_line("  记录文件中没有有效的替换映射"), result.out);
    EXPECT_EQ(before, inode_of(dir / "t"));
  }
}

// A replacement file gets its mode from the process defaults unless the old bits are carried over,
// so the target is given 0640 first to make a loss visible.
TEST(ReplaceUsingRecordFile, RewriteKeepsPermissionBits) {
  ScopedTempDir dir;
  write_file(dir / "t", "ab");
  write_file(dir / "r.txt", record_text({"61-7a"}));
  ::chmod((dir / "t").c_str(), 0640);
  EXPECT_EQ(1u, replace(dir / "t", dir / "r.txt").outcome.modified_count);
  EXPECT_EQ("zb", read_file(dir / "t"));
  struct stat info {};
  ASSERT_EQ(0, ::stat((dir / "t").c_str(), &info));
  // The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(0640u, info.st_mode & 07777);
}

// With 25 a's, one b and one c there are 27 replacements but only 3 mappings. The bar is drawn at
// 0, after the 10th and 20th replacement and once at the end; the last three counts exceed the
// total of 3 and therefore all show as 3 of 3.
TEST(ReplaceUsingRecordFile, ProgressEveryTenthReplacement) {
  ScopedTempDir dir;
  write_file(dir / "t", std::string(25, 'a') + "bc");
  write_file(dir / "r.txt", record_text({"61-78", "62-79", "63-7a"}));
  const Replaced result = replace(dir / "t", dir / "r.txt");
  EXPECT_EQ(27u, result.outcome.modified_count);
  const std::string expected = pink_line("  从记录文件加载了 3 个替换映射") + replace_bar(3, 0) + replace_bar(3, 3) +
                               replace_bar(3, 3) + replace_bar(3, 3) + "\n" +
                               success_line("  使用记录文件替换完成: 总共替换 27 个完整块");
  EXPECT_EQ(expected, result.out);
}

TEST(ReplaceUsingRecordFile, FailuresReportAndLeaveTheTarget) {
  ScopedTempDir dir;
  write_file(dir / "t", "ab");
  write_file(dir / "good.txt", record_text({"61-7a"}));
  // A lone 0xE9 followed by a line end is not valid UTF-8. The good entry before it shows that the
  // whole record is refused, not just the bad line.
  write_file(dir / "latin1.txt", record_text({"61-7a"}) + "\xe9\n");
  const struct {
    std::string name;
    std::string target;
    std::string record_path;
  } cases[] = {
      {"missing record file", dir / "t", dir / "missing.txt"},
      {"record file not UTF-8", dir / "t", dir / "latin1.txt"},
      {"target is a folder", dir.path(), dir / "good.txt"},
      {"missing target", dir / "missing", dir / "good.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Replaced result = replace(c.target, c.record_path);
    EXPECT_EQ(0u, result.outcome.modified_count);
    EXPECT_TRUE(result.outcome.failed);
    // Position 0 means the failure message comes first, with no load message or bar before it.
    EXPECT_EQ(0u, result.out.find("\x1b[1;91m✗ 使用记录文件替换失败: ")) << result.out;
    EXPECT_NE(std::string::npos, result.err.find("replace_using_record_file")) << result.err;
    EXPECT_EQ("ab", read_file(dir / "t"));
  }
}

// Without write permission on "pack" no new file can be created beside the target, although the
// target itself could be read. The child drops to an unprivileged user because root ignores
// permission bits, and the outer folder is opened to 0755 so that this user can reach "pack".
TEST(ReplaceUsingRecordFile, UnwritableFolderKeepsThePreviousContent) {
  ScopedTempDir dir;
  std::filesystem::create_directories(dir / "pack");
  write_file(dir / "pack/t", "ab");
  write_file(dir / "r.txt", record_text({"61-7a"}));
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "pack").c_str(), 0555);
  const auto child = run_in_child(
      [&] { return static_cast<int>(replace_using_record_file(dir / "pack/t", dir / "r.txt").modified_count); },
      /*as_nobody=*/true);
  EXPECT_EQ(0, child.exit_code);
  EXPECT_NE(std::string::npos, child.output.find("使用记录文件替换失败: ")) << child.output;
  EXPECT_EQ("ab", read_file(dir / "pack/t"));
}

// Identifiers closer than a window: every place gets its partner's digits, shared context
// comes from the later place's replacement.
TEST(ReplaceUsingRecordFile, OverlappingWindowsSwapCompletely) {
  // A window here is 4 bytes, the digits and 5 bytes. The first two cover offsets 0-10 and 4-14
  // and share seven bytes; the last two cover 16-26 and 20-30. The pairs do not touch each other,
  // yet all four places overlap a neighbour and are counted.
  ScopedTempDir dir;
  write_file(dir / "t", "aaaa77bb77ccccc XXXX88YY88ZZZZZ");
  {
    CoutCapture quiet;
    ASSERT_EQ(4u, record_all_matches_to_file(dir / "t", {{"77", "88"}}, dir / "r.txt"));
  }
  const Replaced result = replace(dir / "t", dir / "r.txt");
  EXPECT_EQ(4u, result.outcome.modified_count);
  EXPECT_EQ(4u, result.outcome.overlapping_places);
  EXPECT_EQ("XXXX88YY88ZZZZZ aaaa77bb77ccccc", read_file(dir / "t"));
}

TEST(ReplaceBlocks, OverlapCases) {
  // The s suffix keeps the zero bytes, which a plain literal would cut off. These are four-byte
  // little-endian lengths that include the closing zero: 5 for "1234\0", 6 for "99999\0".
  const std::string l5 = "\x05\0\0\0"s;
  const std::string l6 = "\x06\0\0\0"s;
  // In the three-run case the windows start at offsets 0, 2 and 4. Context comes from the latest
  // window covering it: "pp", then "rr", then a "t" on either side of the second run and "uuuuu"
  // at the end. The runs themselves become 11, 222 and 3, giving "pprr11t222t3uuuuu". When a key
  // or value lacks the shape of context, digits, context, such merging is impossible, so the later
  // place is left alone and nothing is counted as overlapping.
  const struct {
    std::string name;
    std::string content;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string expected;
    std::size_t modified;
    std::size_t overlapping;
  } cases[] = {
      {"length field of the next entry is shared context",
       l5 + "1234\0"s + l5 + "5678\0hash"s,
       {{l5 + "1234\0"s + l5, l6 + "99999\0HHHH"s}, {l5 + "5678\0hash"s, l6 + "88888\0GGGG"s}},
       l6 + "99999\0"s + l6 + "88888\0GGGG"s, 2, 2},
      {"three digit runs inside each other's windows",
       "WXYZ1a2a3VUTSR",
       {{"WXYZ1a2a3V", "pppp11qqqqq"}, {"YZ1a2a3VUT", "rrrr222sssss"}, {"1a2a3VUTSR", "tttt3uuuuu"}},
       "pprr11t222t3uuuuu", 3, 3},
      {"windows that only touch are not overlapping",
       "aaaa1bbbbbcccc2ddddd",
       {{"aaaa1bbbbb", "AAAA11BBBBB"}, {"cccc2ddddd", "CCCC2DDDDD"}},
       "AAAA11BBBBBCCCC2DDDDD", 2, 0},
      {"blocks without the recorded shape: the first place wins",
       "abcdef", {{"abcd", "X"}, {"cdef", "Y"}}, "Xef", 1, 0},
      {"a value without the shape: the first place wins",
       "aaaa77bb77ccccc", {{"aaaa77bb77c", ""}, {"77bb77ccccc", "Z"}}, "cccc", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReplaceOutcome outcome;
    EXPECT_EQ(c.expected, replace_blocks(c.content, map_of(c.entries), outcome));
    EXPECT_EQ(c.modified, outcome.modified_count);
    EXPECT_EQ(c.overlapping, outcome.overlapping_places);
    // Without merged windows the result has to equal that of oracle_replace for the same entries,
    // in bytes and in count.
    if (c.overlapping == 0) {
      EXPECT_EQ(oracle_replace(c.content, c.entries), std::make_pair(c.expected, c.modified));
    }
  }
}

// The rewrite fails part-way (a file-size limit, which holds for root too): the target
// keeps its content and no temporary is left.
TEST(ReplaceUsingRecordFile, FailedRewriteKeepsThePreviousContent) {
  ScopedTempDir dir;
  const std::string target = dir / "t";
  write_file(target, "abababab");
  write_file(dir / "r.txt", record_text({"61-7a"}));
  const auto child = run_in_child([&] {
    // Exceeding the size limit raises SIGXFSZ, which would kill the child; ignored, it lets the
    // write fail with an error that can be reported. It has to be set before the limit is reached.
    std::signal(SIGXFSZ, SIG_IGN);
    // The new content would be 8 bytes, so the write fails after 4. The limit stays with the
    // process, which is why it is set in the child.
    const rlimit limit{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return static_cast<int>(replace_using_record_file(target, dir / "r.txt").modified_count);
  });
  EXPECT_EQ(0, child.exit_code);
  EXPECT_NE(std::string::npos, child.output.find("使用记录文件替换失败: [Errno 27] File too large: '" + target + "'"))
      << child.output;
  EXPECT_EQ("abababab", read_file(target));
  // The two entries are the target and the record file.
  EXPECT_EQ(2, std::distance(std::filesystem::directory_iterator(dir.path()), {}));  // no temporary left
}
