// Whole runs of the real binary against the project's archive tool: the swaps a run
// makes in the chosen PAK, every way a run stops, and Ctrl-C wherever the tool waits.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/phone_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string A1 = entry("101", 0x61616161), A2 = entry("101", 0x62626262);
const std::string B1 = entry("202", 0x63636363);
const std::string C1 = entry("3030", 0x64646464), D1 = entry("40", 0x65656565);
const std::string A3 = entry("101", 0x66666666), B3 = entry("202", 0x67676767);

const Files TWO_TABLES = {
    {"Game/CSV/Item/ItemTable.uasset", item_table({A1, B1, A2, C1, D1})},
    {"Game/CSV/Item/Weapons/WeaponTable.uasset", item_table({B3, A3})},
    {"Game/Big/NotATable.bin", std::string(700 * 1024, 'z') + A1 + B1},
    {"Game/small.txt", "101 202"},
};
const std::string RULES = "# 交换\n[101, 202],\n3030,40\n";

}  // namespace

TEST(WholeRun, SwapsBlocksInEveryItemTableOfTheChosenPak) {
  PhoneDir t;
  const std::string pak = t.make_pak("game.pak", TWO_TABLES);
  t.write_rules("swap.txt", RULES);

  const RunResult result = t.dir_.run(real_tool(), "\n1\n1\n");  // the real pauses
  ASSERT_EQ(0, result.exit_code) << tail(result.out) << result.err;
  EXPECT_TRUE(ends_with(result.out, closing_banner())) << tail(result.out);

  Files expected = TWO_TABLES;
  expected["Game/CSV/Item/ItemTable.uasset"] = item_table({B1, A1, A2, D1, C1});
  expected["Game/CSV/Item/Weapons/WeaponTable.uasset"] = item_table({A3, B3});
  EXPECT_TRUE(expected == t.unpack(pak));

  const std::string record = read_file(t.dir_ / "系统文件别删除ItemTable.uasset.txt");
  EXPECT_NE(std::string::npos, record.find("# 总替换映射数: 4\n\n" + hex(A1) + "-" + hex(B1) + "\n")) << record;
  EXPECT_NE(std::string::npos, record.find(hex(C1) + "-" + hex(D1) + "\n")) << record;
  EXPECT_NE(std::string::npos, read_file(t.dir_ / "系统文件别删除WeaponTable.uasset.txt").find(hex(A3) + "-" + hex(B3)));
}

TEST(WholeRun, ThroughTheRealEmulatorAsOnThePhone) {
  PhoneDir t;
  if (std::string(QEMU_I386).empty() || std::string(QUICKBMS_I386).empty()) {
    GTEST_SKIP() << "qemu-i386 or the i386 build of the archive tool is missing";
  }
  fs::remove(t.dir_ / "qemu-i386");
  fs::remove(t.dir_ / "quickbms");
  fs::copy_file(QEMU_I386, t.dir_ / "qemu-i386");
  fs::copy_file(QUICKBMS_I386, t.dir_ / "quickbms");
  const std::string pak = t.make_pak("name with space $HOME 'q'.pak", TWO_TABLES);
  t.write_rules("swap.txt", RULES);

  const RunResult result = t.run("\n1\n1\n");
  ASSERT_EQ(0, result.exit_code) << tail(result.out) << result.err;
  EXPECT_TRUE(ends_with(result.out, closing_banner())) << tail(result.out);
  EXPECT_TRUE(item_table({B1, A1, A2, D1, C1}) == t.unpack(pak)["Game/CSV/Item/ItemTable.uasset"]);
}

TEST(WholeRun, OnlyTheChosenOfSeveralPaksIsReimported) {
  PhoneDir t;
  const Files other = {{"Game/CSV/Item/ItemTable.uasset", item_table({A1, B1})}};
  const std::string first = t.make_pak("a.pak", other);
  const std::string chosen = t.make_pak("b.pak", TWO_TABLES);
  const std::string last = t.make_pak("c.pak", other);
  const std::string first_bytes = read_file(first), last_bytes = read_file(last);
  t.write_rules("swap.txt", RULES);

  const RunResult result = t.run("\n2\n1\n");
  ASSERT_EQ(0, result.exit_code) << result.err;
  EXPECT_NE(std::string::npos, result.out.find(pink_line("打包到所选PAK文件：b.pak"))) << tail(result.out);
  EXPECT_TRUE(item_table({B1, A1, A2, D1, C1}) == t.unpack(chosen)["Game/CSV/Item/ItemTable.uasset"]);
  EXPECT_EQ(first_bytes, read_file(first));
  EXPECT_EQ(last_bytes, read_file(last));
}

TEST(WholeRun, DuplicateNewValueRemovedBeforeTheSwap) {
  PhoneDir t;
  const std::string pak = t.make_pak("game.pak", TWO_TABLES);
  t.write_rules("swap.py", "[101, 202],\n[3030, 202],\n");
  const RunResult result = t.run("\n1\n1\n1\n");
  ASSERT_EQ(0, result.exit_code) << result.err;
  EXPECT_EQ("[101, 202],\n", read_file(t.dir_.workspace("配置/swap.py")));
  EXPECT_EQ("[101, 202],\n[3030, 202],\n", read_file(t.dir_.workspace("配置/swap.py.backup")));
  EXPECT_TRUE(item_table({B1, A1, A2, C1, D1}) == t.unpack(pak)["Game/CSV/Item/ItemTable.uasset"]);
}

// Two tables with one base name: each copy at its path holds its own table's swap, with
// a record file named after its path; the one flat copy is the table copied last, swapped
// once (not twice, which would swap it back).
TEST(WholeRun, ClashingBaseNamesAreSwappedEachAtItsPath) {
  PhoneDir t;
  t.make_pak("game.pak", {{"A/ItemTable.uasset", item_table({A1, B1})}, {"B/ItemTable.uasset", item_table({B3, A3})}});
  t.write_rules("swap.txt", RULES);
  const RunResult result = t.run("\n1\n1\n");
  EXPECT_EQ(0, result.exit_code);
  EXPECT_NE(std::string::npos, result.out.find(success_line("成功复制 2 个文件到打包目录")));
  // A warning like every other: yellow (which table came last depends on the listing),
  // and repeated in the review, which names each table by its path.
  const std::string clash = warning_line("  ⚠ 文件名重复: ItemTable.uasset 已被 ");
  EXPECT_NE(std::string::npos, result.out.find(clash.substr(0, clash.find(" 已被 ")))) << tail(result.out);
  const std::size_t review = result.out.find("写回前检查");
  ASSERT_NE(std::string::npos, review) << tail(result.out);
  EXPECT_NE(std::string::npos, result.out.find("本次运行的警告: 1 条", review)) << tail(result.out);
  for (const std::string table : {"A", "B"}) {
    EXPECT_EQ(1u, count_of(result.out, pink_line("处理文件: " + table + "/ItemTable.uasset"))) << tail(result.out);
    EXPECT_NE(std::string::npos, result.out.find(table + "/ItemTable.uasset: 交换了 2 个完整块", review))
        << tail(result.out);
    EXPECT_NE(std::string::npos,
              read_file(t.dir_ / ("系统文件别删除" + table + "／ItemTable.uasset.txt")).find("# 总替换映射数: 2\n"));
  }
  EXPECT_TRUE(item_table({B1, A1}) == read_file(t.dir_.workspace("dat/dat打包/A/ItemTable.uasset")));
  EXPECT_TRUE(item_table({A3, B3}) == read_file(t.dir_.workspace("dat/dat打包/B/ItemTable.uasset")));
  // The folder listing decides which of the two is copied last.
  const std::string packed = read_file(t.dir_.workspace("dat/dat打包/ItemTable.uasset"));
  EXPECT_TRUE(packed == item_table({B1, A1}) || packed == item_table({A3, B3}));
}

// A name table in which 62200002 also stands inside a longer name before its row: rules
// that share an identifier, a pair of blocks of different shape, the summary, and the
// same rules run again, which would swap the second table back.
TEST(WholeRun, WarnsOfSharedIdentifiersMixedShapesAndASwapBackAndSumsUp) {
  PhoneDir t;
  const std::string icon = entry("Icon_62200002", 0x68686868), row = entry("62200002", 0x69696969);
  const std::string E1 = entry("1001", 0x6a6a6a6a), F1 = entry("606", 0x6b6b6b6b), G1 = entry("707", 0x6c6c6c6c);
  t.make_pak("game.pak", {{"Game/CSV/Item/ItemTable.uasset", item_table({A1, B1, entry("303", 0x6d6d6d6d), icon, row, E1})},
                          {"Game/CSV/Item/WeaponTable.uasset", item_table({F1, G1})}});
  t.write_rules("swap.txt", "[101, 202],\n[202, 303],\n[62200002, 1001],\n[606, 707],\n[4040, 5050],\n");

  const RunResult first = t.run("\n1\n1\n");
  ASSERT_EQ(0, first.exit_code) << first.err;
  const std::string& out = first.out;
  const std::size_t parsed = out.find(success_line("成功解析了 5 条规则"));
  EXPECT_EQ(parsed + success_line("成功解析了 5 条规则").size(),
            out.find(warning_line("⚠ 202 被多条规则使用: 第1行 [101, 202]、第2行 [202, 303]；后面的规则会改写前面规则的配对")))
      << tail(out.substr(0, parsed + 2000));
  EXPECT_NE(std::string::npos,
            out.find(pink_line("      新值 1001: 找到 1 个完整块 (主要搜索)") +
                     warning_line("⚠ 62200002 <-> 1001: 1 对完整块一个是名称条目一个不是，交换可能损坏物品表")));
  const std::size_t summary = out.find(success_line("本次修改汇总"));
  EXPECT_LT(out.find(success_line("DAT 打包成功完成！")), summary);
  EXPECT_LT(summary, out.find("伪实体修改成功完成"));
  for (std::string_view line : {"  写入的PAK: game.pak", "  WeaponTable.uasset: 交换了 2 个完整块", "  生效的规则: 4 条",
                                  "  两个ID都没找到的规则: 1 条", "    第5行 [4040, 5050]: 两个ID都没找到"}) {
    EXPECT_NE(std::string::npos, out.find(pink_line(line), summary)) << line << tail(out);
  }
  EXPECT_TRUE(ends_with(out, closing_banner()));
  EXPECT_EQ(std::string::npos, out.find("换回"));

  const RunResult second = t.run("\n1\n1\n");
  ASSERT_EQ(0, second.exit_code) << second.err;
  const std::string before_review = second.out.substr(0, second.out.find("写回前检查"));
  EXPECT_EQ(1u, count_of(before_review, "换回")) << tail(second.out);  // the weapon table's swap only
  EXPECT_EQ(2u, count_of(second.out, "换回")) << tail(second.out);     // and once more in the review
  EXPECT_LT(second.out.find("处理文件: WeaponTable.uasset"), second.out.find("换回"));
}

TEST(WholeRun, EveryStopEndsWithItsOwnLineAndStatusZero) {
  PhoneDir t;
  const struct {
    std::string name;
    std::function<void(PhoneDir&)> setup;
    std::string answers;
    std::string last_output;
  } cases[] = {
      {"no pak", [](PhoneDir&) {}, "\n", error_line("在pak目录中未找到任何 .pak 文件: ws/pak")},
      {"pak menu cancel", [](PhoneDir& t) { t.make_pak("g.pak", TWO_TABLES); }, "\n0\n", pink_line("用户取消选择")},
      {"no rule file", [](PhoneDir& t) { t.make_pak("g.pak", TWO_TABLES); }, "\n1\n",
       error_line("配置目录中没有 .py 或 .txt 文件: ws/配置")},
      {"duplicate check cancel",
       [](PhoneDir& t) {
         t.make_pak("g.pak", TWO_TABLES);
         t.write_rules("r.txt", "1 2\n3 2\n");
       },
       "\n1\n1\n3\n", pink_line("用户取消操作") + pink_line("用户取消操作")},
      {"rules without rules",
       [](PhoneDir& t) {
         t.make_pak("g.pak", TWO_TABLES);
         t.write_rules("r.txt", "# only a comment\n\n");
       },
       "\n1\n1\n", "\x1b[0m\n" + error_line("配置文件中没有有效的配置对")},
      {"no target",
       [](PhoneDir& t) {
         t.make_pak("g.pak", {{"Game/CSV/Item/Small.uasset", "/Game/CSV/Item 101"}});
         t.write_rules("r.txt", RULES);
       },
       "\n1\n1\n", error_line("未找到包含 '/Game/CSV/Item' 且大小超过 600KB 的文件")},
      {"failed copy",
       [](PhoneDir& t) {
         t.make_pak("g.pak", {{"Game/CSV/Item/ItemTable.uasset", item_table({A1, B1})}});
         t.write_rules("r.txt", RULES);
         fs::create_directories(t.dir_.workspace("dat/dat打包/ItemTable.uasset/in-the-way"));
       },
       "\n1\n1\n", error_line("没有文件被成功复制到打包目录")},
      {"a link among the pack folder's folders: no copy through it",
       [](PhoneDir& t) {
         t.make_pak("g.pak", TWO_TABLES);
         t.write_rules("r.txt", RULES);
         fs::create_directories(t.dir_ / "elsewhere");
         fs::create_directories(t.dir_.workspace("dat/dat打包"));
         fs::create_directory_symlink(t.dir_ / "elsewhere", t.dir_.workspace("dat/dat打包/Game"));
       },
       "\n1\n1\n", error_line("没有文件被成功复制到打包目录")},
      {"failing re-import",
       [](PhoneDir& t) {
         t.make_pak("g.pak", TWO_TABLES);
         t.write_rules("r.txt", RULES);
         t.install_emulator("case \"$*\" in *-w*) exit 1;; esac\n");
       },
       "\n1\n1\n", error_line("DAT 打包失败，返回码：1") + success_line("已用打包前备份恢复PAK文件: g.pak")},
      {"timed-out re-import",
       [](PhoneDir& t) {
         t.make_pak("g.pak", TWO_TABLES);
         t.write_rules("r.txt", RULES);
         t.install_emulator("case \"$*\" in *-w*) sleep 30;; esac\n");
       },
       "\n1\n1\n",
       error_line("打包操作超时") + success_line("已用打包前备份恢复PAK文件: g.pak") +
           pink_line("提示: 打包工具 2 秒内没有结束，已被停止") +
           pink_line("  请关掉其他应用、保持屏幕常亮后重试；仍超时请检查PAK是否完好")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PhoneDir fresh;
    c.setup(fresh);
    const RunResult result = fresh.run(c.answers);
    EXPECT_EQ(0, result.exit_code) << result.err;
    EXPECT_TRUE(ends_with(result.out, c.last_output)) << tail(result.out);
    EXPECT_EQ(std::string::npos, result.out.find("伪实体修改成功完成"));
  }
}

// An unpack that leaves no file, whatever its exit status, is said in Chinese to be a PAK
// that the script cannot read, before the archive tool's last lines, at a terminal and
// from a pipe; an unpack that failed after writing files is not, since the script read
// the PAK. No run goes on past such an unpack.
TEST(WholeRun, AnUnpackThatLeavesNoFileSaysTheScriptCannotReadThePak) {
  const std::string cannot_read = error_line("解包脚本读不了这个PAK") +
                                  pink_line("  提示: 请换用适合本游戏PAK格式或版本的解包脚本");
  const std::string failed = error_line("PAK 解包失败");
  const struct {
    std::string name;
    std::function<void(PhoneDir&)> setup;
    std::string status_line;  // the error line of the exit status, or "" for status 0
    bool says_cannot_read;
  } cases[] = {
      {"a PAK the archive tool cannot read",
       [](PhoneDir& t) { write_file(t.dir_.workspace("pak/g.pak"), std::string(4096, '\x5a')); },
       "错误码 ", true},
      {"exit 0 and no file",
       [](PhoneDir& t) { t.install_emulator("case \"$*\" in *-w*) ;; *) echo '- 0 files found'; exit 0;; esac\n"); },
       "", true},
      {"a failure after a file was written",
       [](PhoneDir& t) {
         t.install_emulator(
             "case \"$*\" in *-w*) ;; *) mkdir -p \"$4\"; echo x > \"$4/first.bin\"; echo 'disk full'; exit 2;; "
             "esac\n");
       },
       "错误码 2: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool terminal : {false, true}) {
      SCOPED_TRACE(terminal ? "at a terminal" : "from a pipe");
      PhoneDir t;
      t.make_pak("g.pak", TWO_TABLES);
      t.write_rules("r.txt", RULES);
      c.setup(t);
      RunResult result;
      if (terminal) {
        PtySession tty(t.dir_, fast_tool(), 48);
        ASSERT_TRUE(tty.answer(FIRST_PAK_AND_RULES)) << tty.screen();
        result = tty.finish();
      } else {
        result = t.run("\n1\n1\n");
      }
      const auto shown = [&](const std::string& text) { return terminal ? on_terminal(text) : text; };
      EXPECT_EQ(0, result.exit_code) << result.err;
      EXPECT_TRUE(ends_with(result.out, shown(failed))) << tail(result.out);
      EXPECT_EQ(std::string::npos, result.out.find("解包成功")) << tail(result.out);
      EXPECT_EQ(std::string::npos, result.out.find("步骤5")) << tail(result.out);
      const std::size_t status = c.status_line.empty() ? std::string::npos : result.out.find(c.status_line);
      EXPECT_EQ(c.status_line.empty(), status == std::string::npos) << tail(result.out);
      const std::size_t said = result.out.find(shown(cannot_read));
      if (!c.says_cannot_read) {
        EXPECT_EQ(std::string::npos, result.out.find("解包脚本读不了")) << tail(result.out);
        continue;
      }
      ASSERT_NE(std::string::npos, said) << tail(result.out);
      if (status != std::string::npos) {
        EXPECT_LT(status, said);
      }
      // At a terminal the archive tool's last lines follow; from a pipe they went by before.
      const std::size_t last_lines = result.out.find("解包工具最后的输出:");
      if (terminal) {
        ASSERT_NE(std::string::npos, last_lines) << tail(result.out);
        EXPECT_LT(said, last_lines);
      } else {
        EXPECT_EQ(std::string::npos, last_lines);
        EXPECT_TRUE(ends_with(result.out, shown(cannot_read + failed))) << tail(result.out);
      }
    }
  }
}

// From a pipe the parse plays its fixed animation as before: the bar drawn at its start,
// at each of its 101 ticks and at its end, each percentage in turn, and its line ended
// before the rules are echoed. At a terminal no such bar is drawn.
TEST(WholeRun, FromAPipeTheParsePlaysItsAnimationAsBefore) {
  PhoneDir t;
  t.make_pak("g.pak", TWO_TABLES);
  t.write_rules("r.txt", RULES);
  const RunResult result = t.run("\n1\n1\n");
  ASSERT_EQ(0, result.exit_code) << result.err;
  const std::string heading = pink_line("正在解析配置文件...");
  const std::size_t start = result.out.find(heading);
  ASSERT_NE(std::string::npos, start) << tail(result.out);
  const std::size_t end = result.out.find("\n", start + heading.size());
  ASSERT_NE(std::string::npos, end);
  EXPECT_EQ(end + 1, result.out.find(pink_line("      解析配置: [101, 202]"), start))
      << "the rules are echoed right after the bar's line";
  const std::string bar = result.out.substr(start + heading.size(), end - start - heading.size());
  std::vector<std::string> frames;
  for (std::size_t at = 0; at < bar.size();) {
    ASSERT_EQ('\r', bar[at]) << bar.substr(at, 80);
    const std::size_t next = bar.find('\r', at + 1);
    frames.push_back(bar.substr(at + 1, (next == std::string::npos ? bar.size() : next) - at - 1));
    at = next == std::string::npos ? bar.size() : next;
  }
  ASSERT_EQ(103u, frames.size()) << bar.substr(0, 400);
  const std::regex frame("\x1b\\[1;95m解析进度 \\|((?:✨)*)((?:○)*)\\| (\\d+\\.\\d)% 完成\x1b\\[0m");
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(frames[i], m, frame)) << frames[i];
    const int tick = i == 0 ? 0 : std::min<int>(static_cast<int>(i) - 1, 100);
    EXPECT_EQ(std::to_string(tick) + ".0", m[3].str());
    EXPECT_EQ(30u, (m[1].length() + m[2].length()) / 3);
    EXPECT_EQ(static_cast<std::size_t>(tick * 30 / 100), static_cast<std::size_t>(m[1].length()) / 3);
  }
}

// Started where the archive tool's files are not, the run names what is missing and the
// folder before any menu, and stops as a failed step does.
TEST(WholeRun, MissingArchiveToolFilesAreNamedWithTheFolderBeforeAnyMenu) {
  const struct {
    std::string name;
    std::function<void(PhoneDir&)> setup;
    std::string missing;
  } cases[] = {
      {"no emulator", [](PhoneDir& t) { fs::remove(t.dir_ / "qemu-i386"); }, "qemu-i386"},
      {"emulator not executable",
       [](PhoneDir& t) { fs::permissions(t.dir_ / "qemu-i386", fs::perms::owner_read | fs::perms::owner_write); },
       "qemu-i386（不可执行）"},
      {"archive tool and a script",
       [](PhoneDir& t) {
         fs::remove(t.dir_ / "quickbms");
         fs::remove(t.dir_ / "打包.bms");
       },
       "quickbms、打包.bms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PhoneDir t;
    t.make_pak("g.pak", TWO_TABLES);
    t.write_rules("r.txt", RULES);
    c.setup(t);
    const std::string line = error_line("工作目录 " + fs::canonical(t.dir_.path()).string() + " 中缺少: " + c.missing);
    PtySession tty(t.dir_, fast_tool());
    ASSERT_TRUE(tty.wait_for("按 Enter 键开始...")) << tty.screen();
    tty.send("\n");
    const RunResult result = tty.finish();
    EXPECT_EQ(0, result.exit_code) << result.err;
    EXPECT_TRUE(ends_with(result.out, on_terminal(line))) << tail(result.out);
    EXPECT_EQ(std::string::npos, result.out.find("步骤1")) << tail(result.out);

    const RunResult piped = t.run("\n1\n1\n");  // not a terminal: the same line ends the run
    EXPECT_EQ(0, piped.exit_code) << piped.err;
    EXPECT_TRUE(ends_with(piped.out, line)) << tail(piped.out);
  }
}

TEST(WholeRun, RuleMenuNeverAsksTwice) {
  PhoneDir t;
  t.make_pak("g.pak", TWO_TABLES);
  for (const char* name : {"b.py", "a.txt", "c.py"}) {
    t.write_rules(name, "1 2\n");
  }
  const struct {
    std::string answer;
    std::string last_output;
  } cases[] = {
      {"abc", error_line("请输入数字")}, {"", error_line("请输入数字")}, {"0", pink_line("用户取消选择")},
      {"-0", pink_line("用户取消选择")}, {"4", error_line("无效选择")},   {"-1", error_line("无效选择")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const RunResult result = t.run("\n1\n" + c.answer + "\n1\n");
    EXPECT_EQ(0, result.exit_code);
    EXPECT_TRUE(ends_with(result.out, c.last_output)) << tail(result.out);
    EXPECT_EQ(1u, count_of(result.out, "请输入序号: "));
  }
}

TEST(WholeRun, RuleMenuListsPyFilesFirstWithLineCounts) {
  PhoneDir t;
  t.make_pak("g.pak", TWO_TABLES);
  t.write_rules("b.py", "1 2\r3 4");
  t.write_rules("a.txt", "1 2\n3 4\n");
  t.write_rules("c.py", "\xff\n");
  t.write_rules("X.PY", "");
  t.write_rules(".rules.txt", "");
  t.write_rules(".py", "");
  fs::create_directories(t.dir_.workspace("配置/folder.txt"));
  const RunResult result = t.run("\n1\n0\n");
  const std::string menu_start = pink_line("找到 4 个配置文件:");
  const auto at = result.out.find(menu_start);
  ASSERT_NE(std::string::npos, at) << tail(result.out);
  const std::string menu = result.out.substr(at + menu_start.size());
  EXPECT_NE(std::string::npos, menu.find(". b.py (共2行)"));
  EXPECT_NE(std::string::npos, menu.find(". c.py (无法读取行数)"));
  EXPECT_LT(menu.find(". c.py"), menu.find(". a.txt (共2行)"));
  EXPECT_LT(menu.find(". b.py"), menu.find(". a.txt"));
  EXPECT_NE(std::string::npos, menu.find(". folder.txt (无法读取行数)"));
  EXPECT_NE(std::string::npos, menu.find(pink_line("  0. 取消选择")));
}

namespace {

// Runs the tool under a terminal up to `prompt`, answering the earlier prompts.
struct CtrlCCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> dialogue;  // (wait for, then type)
  std::string interrupt_at;
  std::string step;
};

}  // namespace

TEST(WholeRun, CtrlCAtEveryPromptAndAnimationEndsWithTheReport) {
  PhoneDir t;
  t.make_pak("g.pak", TWO_TABLES);
  t.write_rules("r.txt", "1 2\n3 2\n");
  t.install_emulator("case \"$*\" in *-w*) ;; *) sleep 20;; esac\n");  // an unpack that takes its time
  const CtrlCCase cases[] = {
      {"pak menu", {{"按 Enter 键开始...", "\n"}}, "请选择: ", "step_1_select_pak"},
      {"rule menu", {{"按 Enter 键开始...", "\n"}, {"请选择: ", "1\n"}}, "请输入序号: ", "step_2_select_config"},
      {"duplicate menu",
       {{"按 Enter 键开始...", "\n"}, {"请选择: ", "1\n"}, {"请输入序号: ", "1\n"}},
       "请选择 (1-3): ",
       "step_2_5_check_duplicate_config"},
      // At a terminal the parse has no bar to wait for: the unpack's count is next.
      {"unpack count",
       {{"按 Enter 键开始...", "\n"}, {"请选择: ", "1\n"}, {"请输入序号: ", "1\n"}, {"请选择 (1-3): ", "2\n"}},
       "已解出 0 个文件",
       "step_4_dat_unpack"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession tty(t.dir_, real_tool());
    ASSERT_TRUE(tty.answer(c.dialogue)) << tty.screen();
    ASSERT_TRUE(tty.wait_for(c.interrupt_at)) << tty.screen();
    tty.send("\x03");
    const RunResult result = tty.finish();
    EXPECT_EQ(1, result.exit_code);
    EXPECT_EQ(0u, result.err.find("已按 Ctrl+C 中止运行，PAK 文件未被改动\n")) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("错误类型: KeyboardInterrupt")) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(c.step)) << result.err;
  }
}

// With the report on the same terminal, as on the phone: Ctrl-C at a prompt or during a
// bar does not glue the report to the prompt or the bar.
TEST(WholeRun, CtrlCStartsTheReportOnALineOfItsOwn) {
  PhoneDir t;
  t.make_pak("g.pak", TWO_TABLES);
  t.write_rules("r.txt", RULES);
  t.install_emulator("case \"$*\" in *-w*) ;; *) sleep 20;; esac\n");  // an unpack that takes its time
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> dialogue;
    std::string interrupt_at;
  } cases[] = {
      {"pak menu", {{"按 Enter 键开始...", "\n"}}, "请选择: "},
      {"unpack count", {{"按 Enter 键开始...", "\n"}, {"请选择: ", "1\n"}, {"请输入序号: ", "1\n"}}, "已解出 0 个文件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession tty(t.dir_, "/bin/sh", 200, {"-c", "exec 2>&1; exec '" + real_tool() + "'"});
    ASSERT_TRUE(tty.answer(c.dialogue)) << tty.screen();
    ASSERT_TRUE(tty.wait_for(c.interrupt_at)) << tty.screen();
    tty.send("\x03");
    const RunResult result = tty.finish();
    EXPECT_EQ(1, result.exit_code);
    const std::size_t report = result.out.find("已按 Ctrl+C 中止运行，PAK 文件未被改动\r\n");
    ASSERT_NE(std::string::npos, report) << tail(result.out);
    EXPECT_EQ("\r\n", result.out.substr(report - 2, 2)) << tail(result.out);
  }
}

// At a terminal the re-import's line counts the seconds it has run against its limit,
// and the outcome follows on a line of its own; elsewhere the line is printed once.
TEST(WholeRun, ReimportAtATerminalShowsAClockOnceASecond) {
  PhoneDir t;
  t.make_pak("g.pak", TWO_TABLES);
  t.write_rules("r.txt", RULES);
  t.install_emulator("case \"$*\" in *-w*) sleep 6;; esac\n");
  PtySession tty(t.dir_, patient_tool(), 80);  // its 120-second limit lets the 6 s pass
  ASSERT_TRUE(tty.answer(FIRST_PAK_AND_RULES)) << tty.screen();
  const RunResult result = tty.finish(std::chrono::seconds(60));
  ASSERT_EQ(0, result.exit_code) << tail(result.out) << result.err;
  std::set<std::string> counts;
  const std::regex clock("\r\x1b\\[1;95m正在执行打包操作\\.\\.\\. 已用 (\\d+) 秒 / 限时 120 秒\x1b\\[0m");
  for (std::sregex_iterator it(result.out.begin(), result.out.end(), clock), end; it != end; ++it) {
    counts.insert((*it)[1]);
  }
  EXPECT_GE(counts.size(), 3u) << tail(result.out);
  EXPECT_NE(std::string::npos,
            result.out.find(" 秒 / 限时 120 秒\x1b[0m\r\n" + on_terminal(success_line("DAT 打包成功完成！"))))
      << tail(result.out);

  t.install_emulator();
  const RunResult piped = t.run("\n1\n1\n");
  ASSERT_EQ(0, piped.exit_code) << piped.err;
  EXPECT_NE(std::string::npos,
            piped.out.find(pink_line("正在执行打包操作...") + pink_line("正在读回写入的物品表...") +
                           success_line("DAT 打包成功完成！")))
      << tail(piped.out);
  EXPECT_EQ(std::string::npos, piped.out.find("已用"));
}

TEST(WholeRun, CtrlCDuringTheReimportEndsTheCommandAndTheTool) {
  PhoneDir t;
  t.make_pak("g.pak", TWO_TABLES);
  t.write_rules("r.txt", RULES);
  t.install_emulator("case \"$*\" in *-w*) echo $$ > reimport.pid; exec sleep 30;; esac\n");
  PtySession tty(t.dir_, real_tool());  // its 120-second limit cannot end the command first
  ASSERT_TRUE(tty.answer(FIRST_PAK_AND_RULES)) << tty.screen();
  ASSERT_TRUE(tty.wait_for("正在执行打包操作...")) << tty.screen();
  // Ctrl-C reaching the emulator's shell before its sleep runs could leave the sleep
  // going, and the shell waiting for it.
  const std::string pid = wait_for_sleep_pid(tty, t.dir_ / "reimport.pid");
  ASSERT_FALSE(pid.empty());
  tty.send("\x03");
  const RunResult result = tty.finish();
  EXPECT_EQ(1, result.exit_code) << tail(result.out);
  EXPECT_EQ(0u, result.err.find("已按 Ctrl+C 中止运行，PAK 已从打包前备份恢复\n")) << result.err;
  EXPECT_NE(std::string::npos, result.err.find("错误类型: KeyboardInterrupt")) << result.err;
  EXPECT_NE(std::string::npos, result.err.find("step_5_search_record_replace_pack")) << result.err;
  // The kill reaches the command's processes at once, but under load they may take a
  // moment to act on it.
  EXPECT_TRUE(process_ends(pid)) << "the command is still running";
}

// Ctrl-D (end of input) at a prompt ends the run as Ctrl-C does: a first line that says
// what happened and what became of the PAK, then the kind, the message and the calls.
TEST(WholeRun, CtrlDAtEveryPromptEndsLikeCtrlCAndNamesThePaksState) {
  PhoneDir t;
  t.make_pak("g.pak", TWO_TABLES);
  t.write_rules("r.txt", "1 2\n3 2\n");
  const CtrlCCase cases[] = {
      {"pak menu", {{"按 Enter 键开始...", "\n"}}, "请选择: ", "step_1_select_pak"},
      {"rule menu", {{"按 Enter 键开始...", "\n"}, {"请选择: ", "1\n"}}, "请输入序号: ", "step_2_select_config"},
      {"duplicate menu",
       {{"按 Enter 键开始...", "\n"}, {"请选择: ", "1\n"}, {"请输入序号: ", "1\n"}},
       "请选择 (1-3): ",
       "step_2_5_check_duplicate_config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession tty(t.dir_, fast_tool());
    ASSERT_TRUE(tty.answer(c.dialogue)) << tty.screen();
    ASSERT_TRUE(tty.wait_for(c.interrupt_at)) << tty.screen();
    tty.send("\x04");
    const RunResult result = tty.finish();
    EXPECT_EQ(1, result.exit_code);
    EXPECT_EQ(0u, result.err.find("输入已结束 (Ctrl+D)，运行已中止，PAK 文件未被改动\n错误类型: EOFError\n")) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(c.step)) << result.err;
    EXPECT_TRUE(ends_with(result.out, c.interrupt_at + "\x1b[0m\r\n")) << tail(result.out);  // the report starts a line
  }
  EXPECT_EQ("1 2\n3 2\n", read_file(t.dir_.workspace("配置/r.txt")));
}

// Two rules that share an identifier: the review before the write-back repeats the
// warning and asks. Only y starts the archive tool's re-import; any other answer, or the
// end of input, leaves the PAK as it was and the modified table in the pack folder.
TEST(WholeRun, AWarningAsksBeforeThePakIsWrittenAndOnlyYesWritesIt) {
  const struct {
    std::string name;
    std::string answer;
    bool writes;
  } cases[] = {{"Enter", "\n", false}, {"n", "n\n", false}, {"Ctrl-D", "\x04", false}, {"y", "y\n", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PhoneDir t;
    const std::string pak = t.make_pak("g.pak", TWO_TABLES);
    const std::string before = read_file(pak);
    t.write_rules("r.txt", "[101, 202],\n[202, 3030],\n");
    t.install_emulator("case \"$*\" in *-w*) touch reimport-started;; esac\n");
    PtySession tty(t.dir_, fast_tool());
    ASSERT_TRUE(tty.answer(FIRST_PAK_AND_RULES)) << tty.screen();
    ASSERT_TRUE(tty.wait_for("仍要写回PAK吗？[y/N]")) << tail(tty.screen());
    const std::string& shown = tty.screen();
    const std::size_t review = shown.find("写回前检查");
    ASSERT_NE(std::string::npos, review) << tail(shown);
    EXPECT_NE(std::string::npos,
              shown.find(on_terminal(warning_line("    ⚠ 202 被多条规则使用: 第1行 [101, 202]、第2行 [202, 3030]；"
                                                  "后面的规则会改写前面规则的配对")),
                         review))
        << tail(shown);
    tty.send(c.answer);
    const RunResult result = tty.finish();
    EXPECT_EQ(0, result.exit_code) << result.err;
    EXPECT_EQ(c.writes, fs::exists(t.dir_ / "reimport-started"));
    EXPECT_EQ(!c.writes, before == read_file(pak)) << "the PAK";
    EXPECT_TRUE(fs::exists(t.dir_.workspace("dat/dat打包/ItemTable.uasset")));
    if (c.writes) {
      EXPECT_TRUE(ends_with(result.out, on_terminal(closing_banner()))) << tail(result.out);
      EXPECT_NE(std::string::npos, result.out.find(on_terminal(pink_line("  本次运行的警告: 1 条")))) << tail(result.out);
    } else {
      EXPECT_TRUE(ends_with(result.out, on_terminal(pink_line("未打包，PAK未改动，改好的物品表留在打包目录"))))
          << tail(result.out);
    }
  }
}

// A file an earlier run left in the pack folder at the path of a file of the PAK would be
// written into the PAK too: the line that says so is a warning, in yellow before the
// review, which names the file and counts the other files, which are not written; at a
// terminal it asks, and Enter leaves the PAK as it was.
TEST(WholeRun, AFileNotCopiedInThePackFolderThatTheReimportTakesWarnsAndAsks) {
  PhoneDir t;
  const std::string pak = t.make_pak("g.pak", TWO_TABLES);
  const std::string before = read_file(pak);
  t.write_rules("r.txt", RULES);
  fs::create_directories(t.dir_.workspace("dat/dat打包/Game"));
  write_file(t.dir_.workspace("dat/dat打包/Game/small.txt"), "an earlier run's");
  write_file(t.dir_.workspace("dat/dat打包/Game/Old.uasset"), "another PAK's");
  t.install_emulator("case \"$*\" in *-w*) touch reimport-started;; esac\n");
  PtySession tty(t.dir_, fast_tool(), 48);
  ASSERT_TRUE(tty.answer(FIRST_PAK_AND_RULES)) << tty.screen();
  ASSERT_TRUE(tty.wait_for("仍要写回PAK吗？[y/N]")) << tail(tty.screen());
  const std::string& shown = tty.screen();
  const std::size_t warned =
      shown.find(on_terminal(warning_line("⚠ 打包目录另有 1 个非本次文件会写入PAK")));
  ASSERT_NE(std::string::npos, warned) << tail(shown);
  const std::size_t review = shown.find("写回前检查", warned);
  ASSERT_NE(std::string::npos, review) << tail(shown);
  EXPECT_NE(std::string::npos, shown.find("本次运行的警告: 1 条", review)) << tail(shown);
  EXPECT_NE(std::string::npos,
            shown.find(on_terminal(pink_line("  打包目录中另有会写入PAK的文件: 1 个") +
                                   pink_line("    Game/small.txt") +
                                   pink_line("  打包目录中其余文件不会写入: 1 个") +
                                   pink_line("  提示: 可清空打包目录，下次会重新复制")),
                       review))
      << tail(shown);
  tty.send("\n");
  const RunResult result = tty.finish();
  EXPECT_EQ(0, result.exit_code) << result.err;
  EXPECT_FALSE(fs::exists(t.dir_ / "reimport-started"));
  EXPECT_TRUE(before == read_file(pak)) << "the PAK changed";
  EXPECT_EQ("an earlier run's", read_file(t.dir_.workspace("dat/dat打包/Game/small.txt")));
}

// Files in the pack folder that name no file of the PAK are not written: the review counts
// them and hints at emptying the folder, without a warning or a question, and the PAK
// gets this run's tables only.
TEST(WholeRun, FilesNotCopiedThatNameNoFileOfThePakAreCountedWithoutAQuestion) {
  PhoneDir t;
  const std::string pak = t.make_pak("g.pak", TWO_TABLES);
  t.write_rules("r.txt", RULES);
  fs::create_directories(t.dir_.workspace("dat/dat打包/Game/CSV"));
  write_file(t.dir_.workspace("dat/dat打包/Game/CSV/OtherTable.uasset"), "another PAK's");
  write_file(t.dir_.workspace("dat/dat打包/OtherTable.uasset"), "another PAK's");
  PtySession tty(t.dir_, fast_tool(), 48);
  ASSERT_TRUE(tty.answer(FIRST_PAK_AND_RULES)) << tty.screen();
  const RunResult result = tty.finish();
  EXPECT_EQ(0, result.exit_code) << result.err;
  const std::size_t review = result.out.find("写回前检查");
  ASSERT_NE(std::string::npos, review) << tail(result.out);
  EXPECT_NE(std::string::npos,
            result.out.find(on_terminal(pink_line("  本次运行的警告: 0 条") +
                                        pink_line("  打包目录中其余文件不会写入: 2 个") +
                                        pink_line("  提示: 可清空打包目录，下次会重新复制")),
                            review))
      << tail(result.out);
  EXPECT_EQ(std::string::npos, result.out.find("⚠")) << tail(result.out);
  EXPECT_EQ(std::string::npos, result.out.find("仍要写回PAK吗"));
  EXPECT_NE(std::string::npos, result.out.find("伪实体修改成功完成")) << tail(result.out);
  const Files unpacked = t.unpack(pak);
  EXPECT_EQ(TWO_TABLES.size(), unpacked.size());
  EXPECT_FALSE(TWO_TABLES == unpacked) << "the tables were not written";
}

// From a pipe there is no one to ask: the review is shown and the run goes on as before.
TEST(WholeRun, AWarningFromAPipeIsReviewedAndThePakWritten) {
  PhoneDir t;
  const std::string pak = t.make_pak("g.pak", TWO_TABLES);
  const std::string before = read_file(pak);
  t.write_rules("r.txt", "[101, 202],\n[202, 3030],\nnot a rule\n");
  const RunResult result = t.run("\n1\n1\n");
  EXPECT_EQ(0, result.exit_code) << result.err;
  const std::size_t review = result.out.find(pink_line("写回前检查"));
  ASSERT_NE(std::string::npos, review) << tail(result.out);
  EXPECT_LT(review, result.out.find(pink_line("正在打包DAT文件...")));
  for (const std::string& line : {pink_line("  跳过的格式错误行: 1 行") + pink_line("    第 3 行") +
                                      pink_line("  本次运行的警告: 1 条"),
                                  pink_line("  生效的规则: 2 条")}) {
    EXPECT_NE(std::string::npos, result.out.find(line, review)) << line << tail(result.out);
  }
  EXPECT_EQ(std::string::npos, result.out.find("仍要写回PAK吗"));
  EXPECT_FALSE(before == read_file(pak));
  EXPECT_TRUE(ends_with(result.out, closing_banner()));
}

namespace {

// True once the unpack folder is there and empty, and nothing that was set aside from it
// is left beside it (its removal runs on after the tool, in a process of its own); false
// after a minute.
bool unpacked_files_gone(const RunDir& dir) {
  for (int tenths = 0; tenths < 600; ++tenths) {
    bool aside = false;
    for (const auto& entry : fs::directory_iterator(dir.workspace("dat"))) {
      aside |= entry.path().filename().string().starts_with(".dat解包.rosekit-old-");
    }
    if (!aside) {
      return fs::is_directory(dir.workspace("dat/dat解包")) && fs::is_empty(dir.workspace("dat/dat解包"));
    }
    ::usleep(100000);
  }
  return false;
}

}  // namespace

// Nothing the size of the PAK stays behind: whichever way a run ends after its unpack, the
// unpacked files are gone.
TEST(WholeRun, TheUnpackedFilesGoWhicheverWayTheRunEnds) {
  const struct {
    std::string name;
    std::string rules;
    std::string emulator;  // before the archive tool runs
    std::string answer;    // typed at the review's question; "" for a run that asks none
    std::string last;      // the end of the output
  } cases[] = {
      {"written", RULES, "", "", "DAT 打包成功完成！"},
      {"re-import failed", RULES, "case \"$*\" in *-w*) exit 3;; esac\n", "", "已用打包前备份恢复PAK文件"},
      {"refused at the review", "[101, 202],\n[202, 3030],\n", "", "n\n", "未打包，PAK未改动"},
      {"Ctrl-C at the review", "[101, 202],\n[202, 3030],\n", "", "\x03", ""},
      {"nothing swapped", "9999999,8888888\n", "", "", "没有交换任何完整块"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PhoneDir t;
    t.make_pak("g.pak", TWO_TABLES);
    t.write_rules("r.txt", c.rules);
    t.install_emulator(c.emulator);
    PtySession tty(t.dir_, fast_tool());
    ASSERT_TRUE(tty.answer(FIRST_PAK_AND_RULES)) << tty.screen();
    ASSERT_TRUE(tty.wait_for("解包成功")) << tail(tty.screen());
    if (!c.answer.empty()) {
      ASSERT_TRUE(tty.wait_for("仍要写回PAK吗？[y/N]")) << tail(tty.screen());
      tty.send(c.answer);
    }
    const RunResult result = tty.finish();
    EXPECT_NE(std::string::npos, result.out.find(c.last)) << tail(result.out);
    EXPECT_TRUE(unpacked_files_gone(t.dir_));
  }
}
