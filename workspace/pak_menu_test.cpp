/*
 * Checks the PAK listing against real temporary folders and the menu against scripted answers. The
 * listing tests compare both the returned paths and what was printed, so a silent success and a
 * reported missing folder are told apart. In the menu tests the answers are put in place before
 * selectFile runs, since it keeps asking until one fits or the input ends.
 */
#include "workspace/pak_menu.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "console/errors.h"
#include "tests/test_util.h"

namespace fs = std::filesystem;

TEST(ListPakFiles, KeepsPakNamesInCodePointOrder) {
  ScopedTempDir dir;
  for (const char* name : {"b.pak", "A.pak", "a.pak", "notes.txt", "X.PAK", "a10.pak", "a2.pak", ".hidden.pak"}) {
    write_file(dir / name, "");
  }
  // Only regular files and links to them: a FIFO would hang the unpack.
  fs::create_directory(dir / "folder.pak");
  ASSERT_EQ(0, ::mkfifo((dir / "x.pak").c_str(), 0666));
  fs::create_symlink(dir / "b.pak", dir / "link.pak");
  // The listing follows links before it looks at the type, so this one counts as a FIFO and is
  // dropped; the dangling one below has nothing to look at.
  fs::create_symlink(dir / "x.pak", dir / "fifo-link.pak");
  fs::create_symlink(dir / "missing", dir / "dangling.pak");
  CoutCapture out;
  // Byte order decides: "." sorts before "1", so a.pak precedes a10.pak, and "1" before "2" puts
  // a10.pak ahead of a2.pak.
  const std::vector<std::string> expected = {dir / ".hidden.pak", dir / "A.pak",  dir / "a.pak",
                                             dir / "a10.pak",     dir / "a2.pak", dir / "b.pak",
                                             dir / "link.pak"};
  EXPECT_EQ(expected, listPakFiles(dir.path()));
  // A trailing slash must not double up in the returned paths.
  EXPECT_EQ(expected, listPakFiles(dir.path() + "/"));
  EXPECT_EQ("", out.text());
}

TEST(ListPakFiles, MissingFolderIsReportedAndEmpty) {
  ScopedTempDir dir;
  CoutCapture out;
  EXPECT_TRUE(listPakFiles(dir / "missing").empty());
  EXPECT_EQ(error_line("目录不存在: " + dir / "missing"), out.text());
}

TEST(SelectFile, AsksAgainUntilANumberInRange) {
  const std::vector<std::string> options = {"/w/pak/a.pak", "/w/pak/b.pak", "/w/pak/c.pak"};
  const std::string menu = pink_line("找到 3 个") + pink_line("  1. a.pak") + pink_line("  2. b.pak") +
                           pink_line("  3. c.pak") + pink_line("  0. 返回/取消");
  const std::string prompt = "\x1b[1;95m请选择: \x1b[0m";
  const struct {
    std::string answers;
    std::optional<std::string> chosen;
    std::string after_menu;
  } cases[] = {
      {"0\n", std::nullopt, prompt},
      {"00\n", std::nullopt, prompt},
      {"+0\n", std::nullopt, prompt},
      {"-0\n", std::nullopt, prompt},
      {" 2 \n", "/w/pak/b.pak", prompt},
      {"２\n", "/w/pak/b.pak", prompt},
      {"4\n-1\nx\n\n3\n", "/w/pak/c.pak",
       prompt + error_line("无效选择，请重新输入") + prompt + error_line("无效选择，请重新输入") + prompt +
           error_line("请输入数字") + prompt + error_line("请输入数字") + prompt},
  };
  // The menu is printed once and only the prompt repeats: 4 and -1 are numbers out of range, while
  // x and an empty line are no numbers.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    CinFeed in(c.answers);
    CoutCapture out;
    EXPECT_EQ(c.chosen, selectFile(options, "找到 3 个"));
    EXPECT_EQ(menu + c.after_menu, out.text());
  }
}

TEST(SelectFile, TenthOptionIsNotPaddedAndEmptyListAsksNothing) {
  std::vector<std::string> options;
  for (int i = 1; i <= 10; ++i) {
    options.push_back("/p/f" + std::to_string(i) + ".pak");
  }
  {
    CinFeed in("10\n");
    CoutCapture out;
    EXPECT_EQ("/p/f10.pak", selectFile(options, "t"));
    EXPECT_NE(std::string::npos, out.text().find(pink_line("  10. f10.pak")));
  }
  // An answer is ready here, yet the output shows no prompt.
  CinFeed in("1\n");
  CoutCapture out;
  EXPECT_EQ(std::nullopt, selectFile({}, "t"));
  EXPECT_EQ(pink_line("没有可选文件"), out.text());
}

TEST(SelectFile, EndOfInputIsNotCaught) {
  // The x is refused, so the second prompt meets the end of input.
  CinFeed in("x\n");
  CoutCapture out;
  EXPECT_THROW(selectFile({"/p/a.pak"}, "t"), EndOfInput);
}
