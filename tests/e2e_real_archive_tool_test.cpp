// Whole runs against the real archive tool that the phone uses (QuickBMS, a static i386
// build run by the real qemu-i386), on small compressed archives and on real UE4 paks with
// its public UE4 script: what the run writes must read back from the PAK, entries stored
// flat or under folders, what the real tool refuses must leave the PAK as it was, with the
// cause named, and a table whose size would change never reaches it.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/e2e_harness.h"
#include "tests/engine_oracle.h"
#include "tests/phone_dir.h"
#include "tests/real_archive_tool.h"

namespace fs = std::filesystem;

namespace {

const std::string CSV = "ShadowTrackerExtra/Content/CSV/";
const std::string ITEM_TABLE = CSV + "ItemTable.uexp";
const std::string AVATAR_TABLE = CSV + "AvatarItemTable.uexp";

// The rule file's text of `rules`, one "a b" line each.
std::string rule_text(const ConfigPairs& rules) {
  std::string text;
  for (const ConfigPair& rule : rules) {
    text += rule.old_val + " " + rule.new_val + "\n";
  }
  return text;
}

}  // namespace

// A swap of entries stored flat, and of entries under folders as game archives keep them
// (a re-import that matches by path needs the copy at the entry's path): each is read back
// equal, the banner follows, and the PAK unpacked again holds exactly the swapped table.
// The real archive tool rewrites the PAK in place and never syncs it: the tool does, before
// the proof, and the proof comes before the copy goes.
TEST(RealArchiveTool, SwapIsReadBackEqualForFlatAndFolderArchives) {
  if (const std::string why = why_no_real_tool(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  for (const std::string folder : {"", "Game/CSV/"}) {
    SCOPED_TRACE("entries under \"" + folder + "\"");
    RealToolDir t(folder);
    const Files before = t.unpack();
    const std::string table = folder + "ItemTable.uexp";
    ASSERT_EQ(1u, before.count(table));
    const ConfigPairs rules = {{t.ids()[0], t.ids()[1]}, {t.ids()[2], t.ids()[3]}};
    // The table's rows name each identifier twice within a few bytes: windows that overlap.
    const auto [swapped, places] =
        oracle_painted_replace(before.at(table), oracle_replace_map(before.at(table), rules));
    ASSERT_GT(places, 0u);

    const std::string log = t.dir_ / "calls.log";
    const RunResult result =
        t.run("[" + t.ids()[0] + ", " + t.ids()[1] + "],\n" + t.ids()[2] + " " + t.ids()[3] + "\n",
              recording_tool_calls(log));
    ASSERT_EQ(0, result.exit_code) << result.err;
    EXPECT_EQ("", write_back_order_fault(log, t.pak(), "ws/pak/game.pak.打包前备份"));
    EXPECT_TRUE(ends_with(result.out, closing_banner())) << tail(result.out);
    EXPECT_NE(std::string::npos, result.out.find(pink_line("正在读回写入的物品表..."))) << tail(result.out);
    EXPECT_EQ(std::string::npos, result.out.find("打包前备份恢复"));
    Files expected = before;
    expected[table] = swapped;
    EXPECT_TRUE(expected == t.unpack()) << "the PAK does not hold the swapped table";
    EXPECT_FALSE(fs::exists(t.dir_.workspace("dat/.rosekit-读回")));
    EXPECT_FALSE(fs::exists(t.dir_.workspace("pak/game.pak.打包前备份")));
  }
}

// A file in the pack folder larger than its entry, left there by an earlier run: the real
// archive tool asks whether to skip it, gets the end of input, and refuses. The run ends
// at once, puts the PAK back and shows the archive tool's last lines.
TEST(RealArchiveTool, StaleLargerFileInThePackFolderIsRefusedAndThePakStays) {
  if (const std::string why = why_no_real_tool(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  RealToolDir t("");
  const std::string before = read_file(t.pak());
  std::string stale;
  for (std::uint32_t x = 12345; stale.size() < 20000; x = x * 1103515245 + 12345) {
    stale += static_cast<char>(x >> 16);  // hardly compressible: larger than the entry's 5000 bytes
  }
  fs::create_directories(t.dir_.workspace("dat/dat打包"));
  write_file(t.dir_.workspace("dat/dat打包/Other.uexp"), stale);

  const RunResult result = t.run("[" + t.ids()[0] + ", " + t.ids()[1] + "],\n");
  EXPECT_EQ(0, result.exit_code) << result.err;
  // The warning, then the review that repeats it and names the file, then the re-import
  // (from a pipe: no question).
  const std::size_t warned =
      result.out.find(warning_line("⚠ 打包目录另有 1 个非本次文件会写入PAK"));
  ASSERT_NE(std::string::npos, warned) << tail(result.out);
  const std::size_t review = result.out.find("写回前检查", warned);
  ASSERT_NE(std::string::npos, review) << tail(result.out);
  const std::size_t packing = result.out.find(pink_line("正在打包DAT文件..."), review);
  ASSERT_NE(std::string::npos, packing) << tail(result.out);
  EXPECT_NE(std::string::npos, result.out.substr(review, packing - review).find("Other.uexp")) << tail(result.out);
  EXPECT_EQ(std::string::npos, result.out.find("仍要写回PAK吗"));
  const std::size_t failed = result.out.find(error_line("DAT 打包失败，返回码：1") +
                                             success_line("已用打包前备份恢复PAK文件: game.pak") +
                                             pink_line("打包工具最后的输出:"));
  ASSERT_NE(std::string::npos, failed) << tail(result.out);
  // Its error, which names the file, without its question to a user who cannot answer.
  EXPECT_NE(std::string::npos, result.out.find("Other.uexp", failed)) << tail(result.out);
  EXPECT_EQ(std::string::npos, result.out.find("(y/N/r)", failed)) << tail(result.out);
  EXPECT_EQ(std::string::npos, result.out.find("伪实体修改成功完成"));
  EXPECT_TRUE(before == read_file(t.pak())) << "the PAK changed";
}

// Runs that must stop before the PAK: the archive tool is not started and the PAK keeps
// its bytes.
TEST(RealArchiveTool, NoReimportAfterARecordFailureOrWhenNothingWasSwapped) {
  if (const std::string why = why_no_real_tool(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const struct {
    std::string name;
    std::function<void(RealToolDir&)> setup;
    bool swap;
    std::string last;
  } cases[] = {
      {"the record file cannot be written",
       [](RealToolDir& t) { fs::create_directories(t.dir_ / "系统文件别删除ItemTable.uexp.txt/in-the-way"); }, true,
       error_line("记录或替换失败，未打包，PAK未改动")},
      {"no rule finds its identifiers", [](RealToolDir&) {}, false,
       error_line("没有交换任何完整块，未打包，PAK未改动")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RealToolDir t("");
    c.setup(t);
    const std::string before = read_file(t.pak());
    const RunResult result = t.run(c.swap ? "[" + t.ids()[0] + ", " + t.ids()[1] + "],\n" : "[123456789012, 987654321098],\n");
    EXPECT_EQ(0, result.exit_code) << result.err;
    EXPECT_TRUE(ends_with(result.out, c.last)) << tail(result.out);
    EXPECT_EQ(std::string::npos, result.out.find("正在执行打包操作")) << "the re-import started";
    EXPECT_TRUE(before == read_file(t.pak())) << "the PAK changed";
  }
}

// A PAK that its script cannot read: the real archive tool says what it expected and
// exits 0 with no file; the run says in Chinese that the script cannot read this PAK and
// stops at the unpack, the PAK as it was.
TEST(RealArchiveTool, APakItsScriptCannotReadIsSaidSo) {
  if (const std::string why = why_no_real_tool(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  RealToolDir t("");
  const std::string other_format(4096, 'Z');
  write_file(t.pak(), other_format);
  const RunResult result = t.run("[" + t.ids()[0] + ", " + t.ids()[1] + "],\n");
  EXPECT_EQ(0, result.exit_code) << result.err;
  EXPECT_TRUE(ends_with(result.out, error_line("解包脚本读不了这个PAK") +
                                        pink_line("  提示: 请换用适合本游戏PAK格式或版本的解包脚本") +
                                        error_line("PAK 解包失败")))
      << tail(result.out);
  EXPECT_EQ(std::string::npos, result.out.find("解包成功")) << tail(result.out);
  EXPECT_EQ(other_format, read_file(t.pak()));
}

// A swap of identifiers of equal length on a stored and on a zlib UE4 pak, with the real
// UE4 script: the table is proved, the PAK unpacked again holds exactly the table this
// test computes, and the other table, which the rules do not touch, is not in the pack
// folder when the archive tool runs (the review says so) and keeps its bytes.
TEST(RealUe4Pak, SwapOfEqualLengthIsProvedAndOnlyTheChangedTableIsWritten) {
  if (const std::string why = why_no_ue4_paks(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const Ue4Paks& paks = Ue4Paks::get();
  const std::vector<std::string> ids = paks.item_table_only(8);
  ASSERT_GE(ids.size(), 4u);
  const ConfigPairs rules = {{ids[0], ids[1]}, {ids[2], ids[3]}};
  for (const std::string kind : {"v3", "v3z"}) {
    SCOPED_TRACE(kind);
    RealToolDir t(ue4_script(), paks.pak(kind));
    const Files before = t.unpack();
    ASSERT_EQ(407u, before.size());
    const std::string& table = before.at(ITEM_TABLE);
    const std::string swapped =
        oracle_painted_replace(table, oracle_replace_map(table, rules)).first;
    ASSERT_NE(table, swapped);
    ASSERT_EQ(table.size(), swapped.size());

    const RunResult result = t.run(rule_text(rules));
    ASSERT_EQ(0, result.exit_code) << result.err;
    EXPECT_TRUE(ends_with(result.out, closing_banner())) << tail(result.out);
    EXPECT_NE(std::string::npos,
              result.out.find(pink_line("  AvatarItemTable.uexp: 交换了 0 个完整块") +
                              pink_line("    未改动，不写入PAK（已移出打包目录）")))
        << result.out;
    EXPECT_NE(std::string::npos, result.out.find(pink_line("  本次运行的警告: 0 条")))
        << result.out;
    EXPECT_EQ(std::string::npos, result.out.find("大小")) << result.out;
    Files expected = before;
    expected[ITEM_TABLE] = swapped;
    EXPECT_TRUE(expected == t.unpack()) << "the PAK does not hold exactly the swapped table";
    const std::string pack = t.dir_.workspace("dat/dat打包/");
    EXPECT_TRUE(read_file_quietly(pack + ITEM_TABLE) == swapped);
    EXPECT_FALSE(fs::exists(pack + AVATAR_TABLE));
    EXPECT_FALSE(fs::exists(pack + "AvatarItemTable.uexp"));
    EXPECT_TRUE(fs::exists(t.dir_ / "系统文件别删除AvatarItemTable.uexp.txt"))
        << "its record file went";
  }
}

// A swap that would change the table's size is refused after its review, longer or
// shorter, on a stored or a zlib pak, from a pipe or at a terminal: the archive tool
// rewrites an entry in place and leaves the index's sizes as they were, so the re-import
// never starts, the PAK stays byte for byte the same file, and the refusal names the
// table, both sizes and the rule, with what to do instead.
TEST(RealUe4Pak, SizeChangeIsRefusedBeforeTheArchiveTool) {
  if (const std::string why = why_no_ue4_paks(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const Ue4Paks& paks = Ue4Paks::get();
  const struct {
    std::string kind;
    bool longer;
    bool terminal;
  } cases[] = {
      {"v3", true, false},  {"v3", false, false},  {"v3z", true, false},  {"v3z", false, false},
      {"v3", true, true},   {"v3", false, true},   {"v3z", true, true},   {"v3z", false, true},
  };
  const std::vector<std::string> short_ids = paks.item_table_only(6);
  const std::vector<std::string> long_ids = paks.item_table_only(9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + (c.longer ? ", longer" : ", shorter") + (c.terminal ? ", terminal" : ", pipe"));
    RealToolDir t(ue4_script(), paks.pak(c.kind));
    const std::string pak_before = read_file(t.pak());
    struct stat stat_before {};
    ASSERT_EQ(0, ::stat(t.pak().c_str(), &stat_before));
    const Files before = t.unpack();
    const std::string& table = before.at(ITEM_TABLE);
    // The first pair of a short and a long identifier whose swap changes the size the
    // right way (a swap of two identifiers found equally often keeps it).
    std::optional<ConfigPairs> rules;
    std::size_t size_after = 0;
    for (std::size_t i = 0; i < std::min(short_ids.size(), long_ids.size()) && !rules; ++i) {
      const ConfigPairs candidate = {{short_ids[i], long_ids[i]}};
      const std::size_t size =
          oracle_painted_replace(table, oracle_replace_map(table, candidate)).first.size();
      if (c.longer ? size > table.size() : size < table.size()) {
        rules = candidate;
        size_after = size;
      }
    }
    ASSERT_TRUE(rules.has_value());

    RunResult result;
    if (c.terminal) {
      write_file(t.dir_.workspace("配置/r.txt"), rule_text(*rules));
      PtySession tty(t.dir_, patient_tool(), 48);
      ASSERT_TRUE(tty.answer(FIRST_PAK_AND_RULES)) << tty.screen();
      result = tty.finish(std::chrono::seconds(100));
      EXPECT_EQ(std::string::npos, result.out.find("[y/N]")) << "a refusal asks nothing";
    } else {
      result = t.run(rule_text(*rules));
    }
    ASSERT_EQ(0, result.exit_code) << result.err;
    // A terminal ends its lines with "\r\n": there a line is known by its mark alone.
    const auto error = [&](const std::string& text) { return c.terminal ? "✗ " + text : error_line(text); };
    const auto pink = [&](const std::string& text) { return c.terminal ? text : pink_line(text); };
    const std::size_t review = result.out.find("写回前检查");
    ASSERT_NE(std::string::npos, review) << tail(result.out);
    const std::size_t refused = result.out.find(error("物品表大小会变，不能写回:"), review);
    ASSERT_NE(std::string::npos, refused) << tail(result.out);
    EXPECT_NE(std::string::npos,
              result.out.find(error("    " + std::to_string(table.size()) + " → " +
                                         std::to_string(size_after) + " 字节"),
                              refused))
        << tail(result.out);
    EXPECT_NE(std::string::npos,
              result.out.find("改变长度: 第1行 [" + (*rules)[0].old_val + ", " + (*rules)[0].new_val + "]", refused))
        << tail(result.out);
    EXPECT_NE(std::string::npos, result.out.find(pink("提示: 请用两个ID位数相同的规则"), refused))
        << tail(result.out);
    EXPECT_EQ(std::string::npos, result.out.find("正在执行打包操作")) << "the archive tool started";
    EXPECT_EQ(std::string::npos, result.out.find("打包前备份")) << tail(result.out);
    EXPECT_EQ(std::string::npos, result.out.find("伪实体修改成功完成"));
    EXPECT_TRUE(pak_before == read_file(t.pak())) << "the PAK changed";
    struct stat stat_after {};
    ASSERT_EQ(0, ::stat(t.pak().c_str(), &stat_after));
    EXPECT_EQ(stat_before.st_ino, stat_after.st_ino) << "the PAK was replaced";
    EXPECT_EQ(stat_before.st_mtim.tv_nsec, stat_after.st_mtim.tv_nsec) << "the PAK was rewritten";
    EXPECT_EQ(stat_before.st_mtim.tv_sec, stat_after.st_mtim.tv_sec) << "the PAK was rewritten";
  }
}

// At a terminal 48 columns wide, the real archive tool's listing of a UE4 pak's 407
// entries does not scroll past: they are counted on one row, its summary line follows,
// and no bar stands for the unpack or the re-import; the swap is proved.
TEST(RealUe4Pak, UnpackAtATerminalCountsTheEntriesOnOneRow) {
  if (const std::string why = why_no_ue4_paks(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const Ue4Paks& paks = Ue4Paks::get();
  const std::vector<std::string> ids = paks.item_table_only(8);
  ASSERT_GE(ids.size(), 2u);
  RealToolDir t(ue4_script(), paks.pak("v3"));
  write_file(t.dir_.workspace("配置/r.txt"), rule_text({{ids[0], ids[1]}}));
  PtySession tty(t.dir_, patient_tool(), 48);
  ASSERT_TRUE(tty.answer(FIRST_PAK_AND_RULES)) << tty.screen();
  const RunResult result = tty.finish(std::chrono::seconds(100));
  ASSERT_EQ(0, result.exit_code) << result.err;
  EXPECT_NE(std::string::npos, result.out.find("已解出 407 个文件，已用 ")) << tail(result.out);
  EXPECT_NE(std::string::npos, result.out.find("\x1b[1;95m  - 407 files found in ")) << tail(result.out);
  EXPECT_EQ(std::string::npos, result.out.find("Engine/Config/")) << "the listing scrolled past";
  EXPECT_EQ(std::string::npos, result.out.find("解包进度"));
  EXPECT_EQ(std::string::npos, result.out.find("打包进度"));
  EXPECT_NE(std::string::npos, result.out.find("DAT 打包成功完成！")) << tail(result.out);
}

// Runs on the PAK that the last run proved, with the real archive tool and a zlib UE4 pak:
// a repeat swap and an undo unpack its item tables alone, and give what they give after a
// whole unpack.
TEST(RealUe4Pak, RepeatRunAndUndoOnTheProvedPakTakeItsTablesAlone) {
  if (const std::string why = why_no_ue4_paks(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const Ue4Paks& paks = Ue4Paks::get();
  const std::vector<std::string> ids = paks.item_table_only(8);
  ASSERT_GE(ids.size(), 4u);
  const ConfigPairs rules = {{ids[0], ids[1]}, {ids[2], ids[3]}};
  RealToolDir t(ue4_script(), paks.pak("v3z"));
  const Files before = t.unpack();
  std::size_t tables = 0;  // the item tables among the PAK's entries
  for (const auto& [path, bytes] : before) {
    tables += bytes.size() >= 600 * 1024 && bytes.find("/Game/CSV/Item") != std::string::npos ? 1 : 0;
  }
  ASSERT_GE(tables, 2u);
  const auto swap = [&](const std::string& table) {
    return oracle_painted_replace(table, oracle_replace_map(table, rules)).first;
  };
  Files once = before;
  once[ITEM_TABLE] = swap(before.at(ITEM_TABLE));
  Files twice = once;
  twice[ITEM_TABLE] = swap(once.at(ITEM_TABLE));
  ASSERT_NE(once.at(ITEM_TABLE), twice.at(ITEM_TABLE));
  const std::string known_line = pink_line("PAK 与上次写入后相同，只解出 " + std::to_string(tables) + " 个物品表");
  const struct {
    std::string name;
    std::string answers;
    std::string line;  // of the unpack path
    const Files& expected;
  } runs[] = {
      {"first swap", "\n1\n1\n", pink_line("解包全部文件（没有此PAK的写入记录）"), once},
      {"repeat swap", "\n1\n1\n", known_line, twice},
      {"undo", "\n1\n3\n", known_line, once},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const RunResult result = t.run(rule_text(rules), {}, run.answers);
    ASSERT_EQ(0, result.exit_code) << result.err;
    EXPECT_TRUE(ends_with(result.out, closing_banner())) << tail(result.out);
    EXPECT_NE(std::string::npos, result.out.find(run.line)) << tail(result.out);
    EXPECT_TRUE(run.expected == t.unpack()) << "the PAK does not hold what the run should write";
  }
}
