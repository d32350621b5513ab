#include "app/way_back.h"

#include <gtest/gtest.h>

#include "console/unicode_text.h"

// The review of a way back names the PAK, the version and each table; repeats the
// warnings (the first few, then a count) and the pack folder's other files; and cuts
// every line to one column less than the terminal.
TEST(WayBackReview, Lines) {
  const std::vector<std::string> warnings = {"⚠ a", "⚠ b", "⚠ c", "⚠ d", "⚠ e", "⚠ f"};
  const std::vector<ReviewLine> expected = {{"  要写入的PAK: game.pak", false},
                                            {"  恢复: 原版（2026-12-17 10:00:00 保存）", false},
                                            {"    ItemTable.uexp", false},
                                            {"    A/Same.uexp", false},
                                            {"  本次运行的警告: 6 条", false},
                                            {"    ⚠ a", true},
                                            {"    ⚠ b", true},
                                            {"    ⚠ c", true},
                                            {"    ⚠ d", true},
                                            {"    ⚠ e", true},
                                            {"    另有 1 条警告未列出", false},
                                            {"  打包目录中另有会写入PAK的文件: 1 个", false},
                                            {"    Other.uexp", false},
                                            {"  打包目录中其余文件不会写入: 2 个", false},
                                            {"  提示: 可清空打包目录，下次会重新复制", false}};
  EXPECT_EQ(expected, way_back_review_lines("game.pak", "恢复: 原版（2026-12-17 10:00:00 保存）",
                                            {"ItemTable.uexp", "A/Same.uexp"}, warnings,
                                            {.written = {"Other.uexp"}, .left_out = 2}, 0));

  const auto narrow =
      way_back_review_lines(std::string(60, 'p') + ".pak", "撤销: 2026-12-17 10:00:00 那次修改",
                            {"ItemTable.uexp"}, {}, {}, 48);
  ASSERT_EQ(4u, narrow.size());
  EXPECT_EQ("  要写入的PAK: " + std::string(31, 'p') + "…", narrow[0].text);
  EXPECT_EQ("  撤销: 2026-12-17 10:00:00 那次修改", narrow[1].text);
}

// Each way back's menu line names the run it acts on, to the second, and what it was;
// after an undo the line that would put the change back says so. Every line fits the
// columns of a 48-column menu, a long rule file's name cut.
TEST(WayBackLabel, NamesTheRunAndWhatItWas) {
  const KeptTables kept = {.pak = "game.pak",
                           .originals = {{"a", 1, "2026-12-17 09:00:00"}, {"b", 2, "2026-12-17 10:00:01"}},
                           .last_time = "2026-12-18 04:14:05",
                           .last = {{"a", 1, 3}}};
  const struct {
    KeptRun run;
    std::string rules;
    WayBack which;
    std::string label;
    KeptRun writes;
  } cases[] = {
      {KeptRun::SWAP, "r.txt", WayBack::ORIGINALS, "恢复原版物品表（2026-12-17 10:00:01 保存）", KeptRun::RESTORE},
      {KeptRun::SWAP, "r.txt", WayBack::UNDO_LAST, "撤销 12-18 04:14:05 的替换（r.txt）", KeptRun::UNDO},
      {KeptRun::SWAP, "", WayBack::UNDO_LAST, "撤销 12-18 04:14:05 的替换", KeptRun::UNDO},
      {KeptRun::SWAP, "很长的规则文件名字不会让菜单换行.txt", WayBack::UNDO_LAST,
       "撤销 12-18 04:14:05 的替换（很长的规则…）", KeptRun::UNDO},
      {KeptRun::UNDO, "", WayBack::UNDO_LAST, "重做 12-18 04:14:05 撤销的修改", KeptRun::REDO},
      {KeptRun::REDO, "", WayBack::UNDO_LAST, "撤销 12-18 04:14:05 的重做", KeptRun::UNDO},
      {KeptRun::RESTORE, "", WayBack::UNDO_LAST, "撤销 12-18 04:14:05 的恢复原版", KeptRun::UNDO},
      {KeptRun::RUN, "", WayBack::UNDO_LAST, "撤销上次修改（2026-12-18 04:14:05 那次）", KeptRun::UNDO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    KeptTables each = kept;
    each.last_run = c.run;
    each.last_rules = c.rules;
    const std::string label = way_back_label(each, c.which);
    EXPECT_EQ(c.label, label);
    EXPECT_LE(display_width(label), WAY_BACK_LABEL_COLUMNS);
    EXPECT_EQ(c.writes, run_of_way_back(each, c.which));
  }
}
