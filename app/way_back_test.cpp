#include "app/way_back.h"

#include <gtest/gtest.h>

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
