// Whole runs that go back: the game's own tables put back, and the last proved run undone,
// after sequences of swaps, each proved by the read-back and compared with the PAK's
// content byte for byte; what a run keeps for the way back, and the menu without it.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>

#include "console/unicode_text.h"
#include "tests/engine_oracle.h"
#include "tests/phone_dir.h"
#include "tests/real_archive_tool.h"

namespace fs = std::filesystem;

namespace {

const std::string A1 = entry("101", 0x61616161), B1 = entry("202", 0x63636363);
const std::string C1 = entry("3030", 0x64646464), D1 = entry("40", 0x65656565);
const std::string A3 = entry("101", 0x66666666), B3 = entry("202", 0x67676767);

const std::string TABLE = "Game/CSV/Item/ItemTable.uasset";
const std::string WEAPONS = "Game/CSV/Item/Weapons/WeaponTable.uasset";
const Files SHIPPED = {
    {TABLE, item_table({A1, B1, C1, D1})},
    {WEAPONS, item_table({B3, A3})},
    {"Game/small.txt", "101 202"},
};
const std::string SWAP_AB = "[101, 202],\n";  // both tables
const std::string SWAP_CD = "3030,40\n";      // the first table only

// The answers of a run: the first PAK, then entry `choice` of the rule menu, whose only
// rule file is the first entry.
std::string choosing(int choice) { return "\n1\n" + std::to_string(choice) + "\n"; }

const std::string ORIGINALS = "恢复原版物品表（";
const std::string UNDO = "撤销 ";  // after a swap: "撤销 {time} 的替换（{rule file}）"

// The line of the rule menu that offers `label`, numbered `number`.
std::string menu_line(int number, const std::string& label) {
  return "\x1b[1;95m  " + std::to_string(number) + ". " + label;
}

std::string kept_list(const RunDir& dir) {
  return read_file_quietly(dir.workspace("dat/还原/game.pak/清单"));
}

std::size_t kept_files(const RunDir& dir) {
  const std::string folder = dir.workspace("dat/还原/game.pak");
  if (!fs::exists(folder)) {
    return 0;
  }
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}  // namespace

// Swap, undo, swap twice, undo, swap, back to the originals: after each run the PAK holds
// exactly what it should, the way back proved by the read-back with its own success line.
TEST(WayBack, UndoAndOriginalsAfterSequencesOfSwaps) {
  PhoneDir t;
  const std::string pak = t.make_pak("game.pak", SHIPPED);
  Files after_ab = SHIPPED;
  after_ab[TABLE] = item_table({B1, A1, C1, D1});
  after_ab[WEAPONS] = item_table({A3, B3});
  Files after_ab_cd = after_ab;
  after_ab_cd[TABLE] = item_table({B1, A1, D1, C1});

  const struct {
    std::string name;
    std::string rules;  // "" for a way back
    int choice;
    const Files& expected;
    std::string success;
  } runs[] = {
      {"swap", SWAP_AB, 1, after_ab, ""},
      {"undo it", "", 3, SHIPPED, "已撤销上次修改，读回检查一致"},
      {"swap again", SWAP_AB, 1, after_ab, ""},
      {"a second swap", SWAP_CD, 1, after_ab_cd, ""},
      {"undo the second swap only", "", 3, after_ab, "已撤销上次修改，读回检查一致"},
      {"the second swap again", SWAP_CD, 1, after_ab_cd, ""},
      {"back to the originals", "", 2, SHIPPED, "已恢复原版物品表，读回检查一致"},
      {"undo the way back", "", 3, after_ab_cd, "已撤销上次修改，读回检查一致"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    t.write_rules("r.txt", run.rules.empty() ? SWAP_AB : run.rules);
    const RunResult result = t.run(choosing(run.choice));
    ASSERT_EQ(0, result.exit_code) << result.err;
    ASSERT_TRUE(ends_with(result.out, closing_banner())) << tail(result.out);
    EXPECT_TRUE(run.expected == t.unpack(pak)) << tail(result.out);
    if (!run.success.empty()) {
      EXPECT_NE(std::string::npos, result.out.find(success_line(run.success))) << tail(result.out);
      EXPECT_NE(std::string::npos, result.out.find(pink_line("正在读回写入的物品表...")))
          << tail(result.out);
      EXPECT_EQ(std::string::npos, result.out.find("步骤3")) << "a way back reads no rule file";
    }
    // Two versions a table at most: the originals and the tables before the last run.
    EXPECT_LE(kept_files(t.dir_), 1u + 2 * 2) << kept_list(t.dir_);
  }
}

// A swap that would make a table shorter (two rules with one new value, both kept at the
// duplicate check) is refused after its review, as every write-back of a table whose size
// changes: the archive tool never starts, the PAK stays byte for byte as it was (the same
// file, never rewritten), and nothing is kept, so the menu offers no way back to it.
TEST(WayBack, ASizeChangeIsNeverWrittenSoNoneIsGoneBackTo) {
  PhoneDir t;
  const std::string pak = t.make_pak("game.pak", SHIPPED);
  t.write_rules("r.txt", "101,40\n3030,40\n");
  const std::string pak_before = read_file(pak);
  struct stat before {};
  ASSERT_EQ(0, ::stat(pak.c_str(), &before));
  const RunResult swap = t.run("\n1\n1\n2\n");  // keep every line at the duplicate check
  EXPECT_NE(std::string::npos, swap.out.find("物品表大小会变，不能写回:")) << tail(swap.out);
  EXPECT_NE(std::string::npos, swap.out.find("改变长度: 第1行 [101, 40]")) << tail(swap.out);
  EXPECT_NE(std::string::npos, swap.out.find("提示: 请用两个ID位数相同的规则")) << tail(swap.out);
  EXPECT_EQ(std::string::npos, swap.out.find("正在执行打包操作")) << "the archive tool started";
  EXPECT_EQ(std::string::npos, swap.out.find("伪实体修改成功完成"));
  EXPECT_TRUE(pak_before == read_file(pak));
  struct stat after {};
  ASSERT_EQ(0, ::stat(pak.c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  const RunResult menu = t.run("\n1\n0\n");
  EXPECT_EQ(std::string::npos, menu.out.find("撤销上次修改")) << tail(menu.out);
  EXPECT_EQ(std::string::npos, menu.out.find("恢复原版物品表")) << tail(menu.out);
}

// The menu offers a way back only when something is kept for the chosen PAK: a first run
// sees exactly the menu of old, and so does a run on another PAK after a proved one.
TEST(WayBack, ChoicesOnlyWhenSomethingIsKeptForThePak) {
  PhoneDir t;
  t.make_pak("game.pak", SHIPPED);
  t.make_pak("other.pak", SHIPPED);
  t.write_rules("r.txt", SWAP_AB);
  const std::string menu_end = pink_line("  1. r.txt (共1行)") + pink_line("  0. 取消选择");

  const RunResult first = t.run(choosing(1));
  ASSERT_TRUE(ends_with(first.out, closing_banner())) << tail(first.out);
  EXPECT_NE(std::string::npos, first.out.find(menu_end)) << first.out;
  EXPECT_EQ(std::string::npos, first.out.find(ORIGINALS));

  const RunResult other = t.run("\n2\n0\n");  // other.pak: nothing is kept for it
  EXPECT_NE(std::string::npos, other.out.find(menu_end)) << tail(other.out);
  EXPECT_EQ(std::string::npos, other.out.find(ORIGINALS));

  const RunResult again = t.run("\n1\n0\n");
  EXPECT_NE(std::string::npos, again.out.find(menu_line(2, ORIGINALS))) << tail(again.out);
  EXPECT_NE(std::string::npos, again.out.find(menu_line(3, UNDO))) << tail(again.out);
  EXPECT_NE(std::string::npos, again.out.find(pink_line("  0. 取消选择"))) << tail(again.out);
  EXPECT_TRUE(ends_with(again.out, pink_line("用户取消选择")));
  const RunResult beyond = t.run("\n1\n4\n");
  EXPECT_TRUE(ends_with(beyond.out, error_line("无效选择"))) << tail(beyond.out);
}

// A write-back that is not proved keeps nothing new: the list stays as it was, and the
// bytes copied for it go again.
TEST(WayBack, AFailedRunKeepsNothingNew) {
  PhoneDir t;
  const std::string pak = t.make_pak("game.pak", SHIPPED);
  t.write_rules("r.txt", SWAP_AB);
  ASSERT_TRUE(ends_with(t.run(choosing(1)).out, closing_banner()));
  const std::string list = kept_list(t.dir_);
  const std::size_t files = kept_files(t.dir_);
  ASSERT_FALSE(list.empty());

  t.write_rules("r.txt", SWAP_CD);
  t.install_emulator("case \"$*\" in *-w*) exit 1;; esac\n");  // the re-import fails
  const RunResult failed = t.run(choosing(1));
  EXPECT_NE(std::string::npos, failed.out.find("DAT 打包失败，返回码：1")) << tail(failed.out);
  EXPECT_EQ(list, kept_list(t.dir_));
  EXPECT_EQ(files, kept_files(t.dir_));

  const RunResult refused = t.run(choosing(3));  // an undo that fails alike
  EXPECT_NE(std::string::npos, refused.out.find("DAT 打包失败，返回码：1")) << tail(refused.out);
  EXPECT_EQ(list, kept_list(t.dir_));
  EXPECT_EQ(files, kept_files(t.dir_));
}

// A run killed after its write-back was proved and before it kept its way back: the
// journal still says which bytes the tool wrote, so the next run takes them for no game
// update, and the game's own tables still come back.
TEST(WayBack, AProvedRunThatKeptNothingIsNoGameUpdate) {
  PhoneDir t;
  const std::string pak = t.make_pak("game.pak", SHIPPED);
  t.write_rules("r.txt", SWAP_AB);
  ASSERT_TRUE(ends_with(t.run(choosing(1)).out, closing_banner()));
  const std::string list = kept_list(t.dir_);
  t.write_rules("r.txt", SWAP_CD);
  ASSERT_TRUE(ends_with(t.run(choosing(1)).out, closing_banner()));
  write_file(t.dir_.workspace("dat/还原/game.pak/清单"), list);  // as if killed before keeping

  const RunResult swap = t.run(choosing(1));
  ASSERT_TRUE(ends_with(swap.out, closing_banner())) << tail(swap.out);
  EXPECT_EQ(std::string::npos, swap.out.find("记为新原版")) << tail(swap.out);
  const RunResult back = t.run(choosing(2));
  ASSERT_TRUE(ends_with(back.out, closing_banner())) << tail(back.out);
  EXPECT_TRUE(SHIPPED == t.unpack(pak));
}

// After a game update (same PAK, other tables), each way back writes the tables the tool
// wrote and leaves a table that holds the game's own bytes as it is, in one line each: the
// originals give back the updated game's tables; an undo undoes the last run where it is
// still there. The kept originals follow the update in every table a later swap finds.
TEST(WayBack, AfterAGameUpdateTheGamesOwnTablesStay) {
  const std::string updated_items = item_table({A1, B1, C1, D1, entry("505", 0x68686868)});
  Files item_updated = SHIPPED;  // the swapped PAK, its item table updated by the game
  item_updated[TABLE] = updated_items;
  item_updated[WEAPONS] = item_table({A3, B3});
  Files item_updated_back = SHIPPED;  // and the tool's weapon table gone back
  item_updated_back[TABLE] = updated_items;
  Files both_updated = SHIPPED;  // the game updated both tables
  both_updated[TABLE] = updated_items;
  both_updated[WEAPONS] = item_table({B3, A3, entry("606", 0x69696969)});
  Files both_updated_cd = both_updated;
  both_updated_cd[TABLE] = item_table({A1, B1, D1, C1, entry("505", 0x68686868)});
  const std::string OWN = " 是游戏自带的，保持不变", NOT_LAST = " 已不是上次写入的，保持不变";
  const struct {
    std::string name;
    const Files& update;
    std::string swap_after_update;  // rules of a swap after the update; "" for none
    int choice;
    const Files& expected;
    std::vector<std::string> lines;  // each a pink line of the way back
    bool written;
  } cases[] = {
      {"the originals right after an update", item_updated, "", 2, item_updated_back,
       {"  ItemTable.uasset" + OWN}, true},
      {"an undo right after an update", item_updated, "", 3, item_updated_back,
       {"  ItemTable.uasset" + NOT_LAST}, true},
      {"an undo with nothing of the last run left", both_updated, "", 3, both_updated,
       {"  ItemTable.uasset" + NOT_LAST, "  WeaponTable.uasset" + NOT_LAST, "没有可撤销的物品表，未打包，PAK未改动"},
       false},
      {"the originals after an update and a swap of one table", both_updated, SWAP_CD, 2, both_updated,
       {"  WeaponTable.uasset 已是原版"}, true},
      {"an undo after an update and a swap of one table", both_updated, SWAP_CD, 3, both_updated, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PhoneDir t;
    const std::string pak = t.make_pak("game.pak", SHIPPED);
    t.write_rules("r.txt", SWAP_AB);
    ASSERT_TRUE(ends_with(t.run(choosing(1)).out, closing_banner()));
    fs::remove(pak);
    t.make_pak("game.pak", c.update);
    if (!c.swap_after_update.empty()) {
      t.write_rules("r.txt", c.swap_after_update);
      const RunResult swap = t.run(choosing(1));
      ASSERT_TRUE(ends_with(swap.out, closing_banner())) << tail(swap.out);
      // Both tables are new originals: the one it writes and the one it found and left.
      EXPECT_NE(std::string::npos,
                swap.out.find(pink_line("ItemTable.uasset、WeaponTable.uasset 与保存的原版不同，记为新原版")))
          << tail(swap.out);
      ASSERT_TRUE(both_updated_cd == t.unpack(pak));
    }
    const std::string before = read_file(pak);
    const RunResult back = t.run(choosing(c.choice));
    for (const std::string& line : c.lines) {
      EXPECT_NE(std::string::npos, back.out.find(pink_line(line))) << line << tail(back.out);
    }
    EXPECT_EQ(c.written, ends_with(back.out, closing_banner())) << tail(back.out);
    EXPECT_EQ(c.written, back.out.find("正在执行打包操作") != std::string::npos);
    EXPECT_TRUE(c.expected == t.unpack(pak)) << tail(back.out);
    if (!c.written) {
      EXPECT_TRUE(before == read_file(pak));
    }
  }
}

// Nothing left to put back: the run says so and does not touch the PAK.
TEST(WayBack, NothingToPutBackLeavesThePak) {
  PhoneDir t;
  const std::string pak = t.make_pak("game.pak", SHIPPED);
  t.write_rules("r.txt", SWAP_AB);
  ASSERT_TRUE(ends_with(t.run(choosing(1)).out, closing_banner()));
  ASSERT_TRUE(ends_with(t.run(choosing(2)).out, closing_banner()));
  const std::string now = read_file(pak);
  const RunResult nothing = t.run(choosing(2));
  EXPECT_TRUE(ends_with(nothing.out, pink_line("物品表都已是原版，未打包，PAK未改动")))
      << tail(nothing.out);
  EXPECT_EQ(2u, count_of(nothing.out, " 已是原版\x1b"));
  EXPECT_TRUE(now == read_file(pak));
}

// At a terminal the way back asks after its review; anything but y leaves the PAK.
TEST(WayBack, AsksAtATerminal) {
  PhoneDir t;
  const std::string pak = t.make_pak("game.pak", SHIPPED);
  t.write_rules("r.txt", SWAP_AB);
  ASSERT_TRUE(ends_with(t.run(choosing(1)).out, closing_banner()));
  const std::string swapped = read_file(pak);

  for (const std::string answer : {"n\n", "y\n"}) {
    SCOPED_TRACE(answer);
    PtySession tty(t.dir_, fast_tool(), 48);
    ASSERT_TRUE(
        tty.answer({{"按 Enter 键开始...", "\n"}, {"请选择: ", "1\n"}, {"请输入序号: ", "2\n"}}));
    ASSERT_TRUE(tty.wait_for("确定写回PAK吗？[y/N]")) << tail(tty.screen());
    tty.send(answer);
    const RunResult result = tty.finish();
    const std::size_t review = result.out.find("写回前检查");
    ASSERT_NE(std::string::npos, review) << tail(result.out);
    EXPECT_NE(std::string::npos, result.out.find("恢复: 原版（", review));
    EXPECT_NE(std::string::npos, result.out.find("    ItemTable.uasset", review));
    EXPECT_NE(std::string::npos, result.out.find("    WeaponTable.uasset", review));
    // On a phone held upright: the menu and the review fit 48 columns, none fills its row.
    const std::size_t menu = result.out.find("个配置文件:");
    const std::size_t asked = result.out.find("确定写回PAK吗？", review);
    for (const auto& [from, to] :
         {std::pair{menu, result.out.find("请输入序号: ", menu)}, std::pair{review, asked}}) {
      ASSERT_NE(std::string::npos, to);
      std::string plain = std::regex_replace(result.out.substr(from, to - from),
                                             std::regex("\x1b\\[[0-9;]*m|\r"), "");
      for (std::size_t at = 0; at < plain.size();) {
        const std::size_t end = std::min(plain.find('\n', at), plain.size());
        EXPECT_LE(display_width(plain.substr(at, end - at)), 47u) << plain.substr(at, end - at);
        at = end + 1;
      }
    }
    if (answer == "n\n") {
      EXPECT_NE(std::string::npos, result.out.find(on_terminal(pink_line("未打包，PAK未改动"))))
          << tail(result.out);
      EXPECT_TRUE(swapped == read_file(pak));
    } else {
      EXPECT_TRUE(SHIPPED == t.unpack(pak)) << tail(result.out);
    }
  }
}

namespace {

// Two identifiers of `digits` digits from the item table of the UE4 paks, both also in the
// avatar table when `shared` is true, neither when it is false, and none of `used`.
ConfigPair ue4_pair(std::size_t digits, bool shared, const std::set<std::string>& used) {
  const Ue4Paks& paks = Ue4Paks::get();
  std::vector<std::string> found;
  for (const std::string& id : paks.item_table_ids()) {
    if (id.size() == digits && paks.avatar_table_ids().contains(id) == shared && !used.contains(id)) {
      found.push_back(id);
    }
    if (found.size() == 2) {
      return {found[0], found[1]};
    }
  }
  ADD_FAILURE() << "no two identifiers of " << digits << " digits";
  return {};
}

// `files` with `rules` swapped in every item table, as the engine swaps them.
Files swapped_in_tables(Files files, const ConfigPairs& rules) {
  for (auto& [path, bytes] : files) {
    if (bytes.size() >= 600 * 1024 && bytes.find("/Game/CSV/Item") != std::string::npos) {
      bytes = oracle_painted_replace(bytes, oracle_replace_map(bytes, rules)).first;
    }
  }
  return files;
}

}  // namespace

// With the real archive tool on a stored and on a zlib UE4 pak: two swaps (the first in
// both tables, the second in one), the second undone, then the game's own tables put
// back; after each run the pak's entries, all of them, are what they should be.
TEST(WayBackRealArchiveTool, UndoAndOriginalsOnStoredAndZlibUe4Paks) {
  if (const std::string why = why_no_ue4_paks(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  for (const std::string kind : {"v3", "v3z"}) {
    SCOPED_TRACE(kind);
    RealToolDir t(ue4_script(), Ue4Paks::get().pak(kind));
    const Files shipped = t.unpack();
    ASSERT_GT(shipped.size(), 400u);
    const ConfigPair both = ue4_pair(8, true, {});
    const ConfigPair one = ue4_pair(8, false, {both.old_val, both.new_val});
    const Files after_first = swapped_in_tables(shipped, {both});
    const Files after_second = swapped_in_tables(after_first, {one});
    ASSERT_FALSE(after_first == shipped);
    ASSERT_FALSE(after_second == after_first);

    const struct {
      std::string name;
      std::string rules;
      int choice;
      const Files& expected;
    } runs[] = {
        {"swap in both tables", "[" + both.old_val + ", " + both.new_val + "],\n", 1, after_first},
        {"swap in one table", "[" + one.old_val + ", " + one.new_val + "],\n", 1, after_second},
        {"undo the second swap", "", 3, after_first},
        {"back to the originals", "", 2, shipped},
    };
    for (const auto& run : runs) {
      SCOPED_TRACE(run.name);
      const RunResult result = t.run(run.rules.empty() ? "# none\n" : run.rules, {}, choosing(run.choice));
      ASSERT_EQ(0, result.exit_code) << result.err;
      ASSERT_TRUE(ends_with(result.out, closing_banner())) << tail(result.out);
      EXPECT_NE(std::string::npos, result.out.find(pink_line("正在读回写入的物品表...")))
          << tail(result.out);
      EXPECT_TRUE(run.expected == t.unpack()) << "the pak does not hold what it should";
    }
  }
}

namespace {

const Files& after_ab() {
  static const Files files = [] {
    Files each = SHIPPED;
    each[TABLE] = item_table({B1, A1, C1, D1});
    each[WEAPONS] = item_table({A3, B3});
    return each;
  }();
  return files;
}

const Files& after_ab_cd() {
  static const Files files = [] {
    Files each = after_ab();
    each[TABLE] = item_table({B1, A1, D1, C1});
    return each;
  }();
  return files;
}

// The text of entry `number` of the last rule menu in `out`, without its colour.
std::string menu_label(const std::string& out, int number) {
  const std::string head = "\x1b[1;95m  " + std::to_string(number) + ". ";
  const std::size_t at = out.rfind(head);
  if (at == std::string::npos) {
    return "";
  }
  const std::size_t from = at + head.size();
  return out.substr(from, out.find("\x1b[0m", from) - from);
}

// The time of the journal's last write-back, without its year: "12-18 04:14:05".
std::string journal_time(const RunDir& dir) {
  const std::string journal = read_file(dir.workspace("系统文件别删除打包日志"));
  const std::size_t at = journal.find("\ntime ");
  return at == std::string::npos ? "" : journal.substr(at + 6 + 5, 14);
}

}  // namespace

// Each way back's menu line names the run it acts on, to the second, and what it was;
// after an undo the same line says it puts the change back, and pressing it does just
// that. Every line of the menu fits a 48-column terminal.
TEST(WayBack, MenuLinesSayWhatTheyWillDo) {
  PhoneDir t;
  const std::string pak = t.make_pak("game.pak", SHIPPED);
  t.write_rules("r.txt", SWAP_AB);
  const struct {
    std::string name;
    int choice;
    const Files& expected;
    std::string success;        // "" for a swap
    std::string undo_label;     // of the menu after it, {t} for the journal's time
  } runs[] = {
      {"swap", 1, after_ab(), "", "撤销 {t} 的替换（r.txt）"},
      {"undo", 3, SHIPPED, "已撤销上次修改", "重做 {t} 撤销的修改"},
      {"the same line again redoes, as it says", 3, after_ab(), "已重做撤销的修改", "撤销 {t} 的重做"},
      {"and again undoes", 3, SHIPPED, "已撤销上次修改", "重做 {t} 撤销的修改"},
      {"swap again", 1, after_ab(), "", "撤销 {t} 的替换（r.txt）"},
      {"originals", 2, SHIPPED, "已恢复原版物品表", "撤销 {t} 的恢复原版"},
      {"undo the originals", 3, after_ab(), "已撤销上次修改", "重做 {t} 撤销的修改"},
  };
  std::string previous;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const RunResult result = t.run(choosing(run.choice));
    ASSERT_TRUE(ends_with(result.out, closing_banner())) << tail(result.out);
    EXPECT_TRUE(run.expected == t.unpack(pak)) << tail(result.out);
    if (!run.success.empty()) {
      EXPECT_NE(std::string::npos, result.out.find(success_line(run.success + "，读回检查一致")))
          << tail(result.out);
    }
    const RunResult menu = t.run("\n1\n0\n");
    const std::string time = journal_time(t.dir_);
    ASSERT_EQ(14u, time.size());
    std::string expected = run.undo_label;
    expected.replace(expected.find("{t}"), 3, time);
    const std::string label = menu_label(menu.out, 3);
    EXPECT_EQ(expected, label) << tail(menu.out);
    EXPECT_NE(previous, label) << "two lines in a row look alike";
    previous = label;
    EXPECT_TRUE(std::regex_match(menu_label(menu.out, 2),
                                 std::regex("恢复原版物品表（20[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9:]{8} 保存）")))
        << menu_label(menu.out, 2);
    const std::size_t from = menu.out.find("个配置文件:");
    const std::string plain = std::regex_replace(menu.out.substr(from, menu.out.find("请输入序号", from) - from),
                                                 std::regex("\x1b\\[[0-9;]*m|\r"), "");
    for (std::size_t at = 0; at < plain.size();) {
      const std::size_t end = std::min(plain.find('\n', at), plain.size());
      EXPECT_LE(display_width(plain.substr(at, end - at)), 47u) << plain.substr(at, end - at);
      at = end + 1;
    }
  }
}

// A kept list that cannot be read is said in one line where the two choices would stand.
TEST(WayBack, AnUnreadableListIsSaidInTheMenu) {
  PhoneDir t;
  t.make_pak("game.pak", SHIPPED);
  t.write_rules("r.txt", SWAP_AB);
  ASSERT_TRUE(ends_with(t.run(choosing(1)).out, closing_banner()));
  std::string list = kept_list(t.dir_);
  ASSERT_FALSE(list.empty());
  list[list.size() / 2] ^= 0x01;
  write_file(t.dir_.workspace("dat/还原/game.pak/清单"), list);
  const RunResult menu = t.run("\n1\n0\n");
  EXPECT_NE(std::string::npos, menu.out.find(pink_line("  1. r.txt (共1行)") +
                                             pink_line("  还原用的物品表清单无法读取，不能撤销或恢复") +
                                             pink_line("  0. 取消选择")))
      << tail(menu.out);
  EXPECT_EQ(std::string::npos, menu.out.find(ORIGINALS));
}

// A way back writes exactly the tables its review names: a file in the pack folder that
// the re-import would take besides them (a killed run's copy, say) is moved out first.
TEST(WayBack, WritesOnlyTheTablesItNames) {
  PhoneDir t;
  const std::string pak = t.make_pak("game.pak", SHIPPED);
  t.write_rules("r.txt", SWAP_AB);
  ASSERT_TRUE(ends_with(t.run(choosing(1)).out, closing_banner()));
  t.write_rules("r.txt", SWAP_CD);
  ASSERT_TRUE(ends_with(t.run(choosing(1)).out, closing_banner()));
  ASSERT_TRUE(after_ab_cd() == t.unpack(pak));
  const std::string stray = t.dir_.workspace("dat/dat打包/" + WEAPONS);
  fs::create_directories(fs::path(stray).parent_path());
  write_file(stray, SHIPPED.at(WEAPONS));  // other bytes of the same size

  const RunResult undo = t.run(choosing(3));
  ASSERT_TRUE(ends_with(undo.out, closing_banner())) << tail(undo.out);
  EXPECT_NE(std::string::npos, undo.out.find("打包目录中另有 1 个文件，已移到 ")) << tail(undo.out);
  EXPECT_TRUE(after_ab() == t.unpack(pak)) << "the stray weapon table was written";
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_EQ(SHIPPED.at(WEAPONS), read_file(t.dir_.workspace("dat/打包目录移出/" + WEAPONS)));
}

namespace {

// A run killed (SIGKILL) before each of its file calls (fsync, rename, unlink) from its
// start on: keeping bytes aside, the journal, the safety copy, the archive tool's end, the
// proof and the kept list; then a start, "撤销上次修改" and "恢复原版物品表": each way back writes the right PAK or
// leaves it, and the originals always come back, byte for byte.
struct KillCase {
  std::vector<std::pair<std::string, int>> before;  // rules ("" for a way back) and choice
  std::pair<std::string, int> killed;
  const Files& not_proved;   // the PAK when the killed run was not proved
  const Files& proved;       // when it was
  const Files* undo_of_not_proved;  // what an undo gives then; nullptr: nothing to undo
  const Files& undo_of_proved;
};

void replace_tree(const fs::path& from, const fs::path& to) {
  for (const auto& item : fs::directory_iterator(to)) {
    fs::remove_all(item.path());
  }
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

void check_kills(const KillCase& c) {
  PhoneDir t;
  const std::string pak = t.make_pak("game.pak", SHIPPED);
  const std::string shipped_pak = read_file(pak);
  for (const auto& [rules, choice] : c.before) {
    t.write_rules("r.txt", rules.empty() ? SWAP_AB : rules);
    ASSERT_TRUE(ends_with(t.run(choosing(choice)).out, closing_banner()));
  }
  t.write_rules("r.txt", c.killed.first.empty() ? SWAP_AB : c.killed.first);
  wait_for_background_removal(t.dir_.path());
  const ScopedTempDir snapshot;
  fs::copy(t.dir_.path(), snapshot.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::string log = t.dir_ / "calls.log";
  bool finished = false;
  int seen_proved = 0, seen_not_proved = 0;
  for (int n = 1; n <= 600 && !finished; ++n) {
    SCOPED_TRACE("killed before call " + std::to_string(n));
    wait_for_background_removal(t.dir_.path());
    replace_tree(snapshot.path(), t.dir_.path());
    RunOptions options = recording_tool_calls(log);
    options.environment.push_back("ROSEKIT_KILL_AT=" + std::to_string(n));
    const RunResult killed = t.run(choosing(c.killed.second), options);
    finished = read_file(log).find("killed ") == std::string::npos;
    if (finished) {
      ASSERT_TRUE(ends_with(killed.out, closing_banner())) << tail(killed.out);
    }
    t.run("\n0\n");  // the next start puts right what the killed run left
    const Files now = t.unpack(pak);
    const bool proved = now == c.proved;
    ASSERT_TRUE(proved || now == c.not_proved) << tail(killed.out);
    ++(proved ? seen_proved : seen_not_proved);
    const Files* undone = proved ? &c.undo_of_proved : c.undo_of_not_proved;
    const std::string before_undo = read_file(pak);
    const RunResult undo = t.run(choosing(3));
    if (ends_with(undo.out, closing_banner())) {
      ASSERT_NE(nullptr, undone) << tail(undo.out);
      EXPECT_TRUE(*undone == t.unpack(pak)) << tail(undo.out);
    } else {
      EXPECT_TRUE(before_undo == read_file(pak)) << tail(undo.out);
    }
    const RunResult originals = t.run(choosing(2));
    EXPECT_TRUE(shipped_pak == read_file(pak)) << tail(originals.out);
    fs::remove(log);
  }
  EXPECT_TRUE(finished) << "the run made more file calls than the probe counts";
  // The probe killed the run both before and after its proof.
  EXPECT_GT(seen_not_proved, 0);
  EXPECT_GT(seen_proved, 1);
}

}  // namespace

TEST(WayBackAfterAKill, AFirstSwap) {
  check_kills({{}, {SWAP_AB, 1}, SHIPPED, after_ab(), nullptr, SHIPPED});
}

TEST(WayBackAfterAKill, ASecondSwap) {
  check_kills({{{SWAP_AB, 1}}, {SWAP_CD, 1}, after_ab(), after_ab_cd(), &SHIPPED, after_ab()});
}

TEST(WayBackAfterAKill, AnUndo) {
  check_kills({{{SWAP_AB, 1}}, {"", 3}, after_ab(), SHIPPED, &SHIPPED, after_ab()});
}

TEST(WayBackAfterAKill, ARestore) {
  check_kills({{{SWAP_AB, 1}, {SWAP_CD, 1}}, {"", 2}, after_ab_cd(), SHIPPED, &after_ab(), after_ab_cd()});
}
