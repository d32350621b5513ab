// Whole runs with the workspace on storage that refuses permission and owner changes, as
// a phone's shared storage does: every file the tool writes there still lands.
#include <cerrno>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/phone_dir.h"
#include "tests/shared_storage_mount.h"

namespace {

const std::string A1 = entry("101", 0x61616161), A2 = entry("101", 0x62626262);
const std::string B1 = entry("202", 0x63636363);
const std::string C1 = entry("3030", 0x64646464), D1 = entry("40", 0x65656565);

}  // namespace

// The second run keeps the first backup beside its own, replaces the pack-folder copies and
// the PAK that the first one wrote, and swaps the tables back.
TEST(SharedStorage, RunsRemoveDuplicatesSwapAndReimportWhereModeChangesAreRefused) {
  PhoneDir t;
  const Files original = {{"Game/CSV/Item/ItemTable.uasset", item_table({A1, B1, A2, C1, D1})},
                          {"Game/CSV/Item/Weapons/WeaponTable.uasset", item_table({D1, C1})},
                          {"Game/small.txt", "101 202"}};
  Files swapped = original;
  swapped["Game/CSV/Item/ItemTable.uasset"] = item_table({B1, A1, A2, D1, C1});
  swapped["Game/CSV/Item/Weapons/WeaponTable.uasset"] = item_table({C1, D1});
  const std::string pak = t.make_pak("game.pak", original);
  SharedStorageMount storage(t.dir_.workspace());
  if (!storage.mounted()) {
    GTEST_SKIP() << storage.why_not();
  }
  const std::string rules = t.dir_.workspace("配置/swap.txt");
  const struct {
    std::string rules;
    std::string without_duplicate;
    Files pak;
    std::string backup;  // the first backup stays: the second takes a name of its own
  } runs[] = {
      {"[101, 202],\n3030,40\n[404, 202],\n", "[101, 202],\n3030,40\n", swapped, "swap.txt.backup"},
      {"101 202\n3030 40\n7 40\n", "101 202\n3030 40\n", original, "swap.txt.2.backup"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.rules);
    t.write_rules("swap.txt", run.rules);
    ASSERT_NE(0, ::chmod(rules.c_str(), 0600)) << "the storage allows permission changes";
    ASSERT_EQ(EPERM, errno);

    const RunResult result = t.run("\n1\n1\n1\n");
    ASSERT_EQ(0, result.exit_code) << result.err;
    EXPECT_TRUE(ends_with(result.out, closing_banner())) << tail(result.out);
    EXPECT_EQ(std::string::npos, result.out.find("出错")) << result.out;
    EXPECT_EQ(std::string::npos, result.out.find("失败")) << result.out;
    EXPECT_NE(std::string::npos, result.out.find(success_line("已创建备份文件: " + run.backup)));
    EXPECT_EQ(run.rules, read_file(t.dir_.workspace("配置/" + run.backup)));
    EXPECT_EQ(runs[0].rules, read_file(rules + ".backup"));
    EXPECT_EQ(run.without_duplicate, read_file(rules));
    EXPECT_TRUE(run.pak == t.unpack(pak));
  }
}
