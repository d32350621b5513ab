// The real binary from its start to the cleaning of the unpack folder, and the ways an
// unhandled error ends it.
#include <filesystem>

#include <gtest/gtest.h>

#include "console/messages.h"
#include "tests/e2e_harness.h"

namespace fs = std::filesystem;

namespace {

// Runs the real print_banner in this process, so the expected screens below follow whatever it
// prints; only the Banner test checks its shape.
std::string banner_bytes() {
  CoutCapture out;
  print_banner();
  return out.text();
}

// Everything up to the start prompt. It ends without a newline, because the prompt leaves the
// cursor on its own line.
std::string startup_screen_bytes() {
  const std::string band = "\x1b[40m" + std::string(80, ' ') + "\x1b[0m\n";
  return "<clear>" + band + "\n\n\n" + banner_bytes() + "\n\n" +
         "\x1b[1;91m❤️ 欢迎使用ROSEKIT伪实体修改工具 ❤️\x1b[0m\n" +
         "\x1b[1;91m✨ 专为和平1.34版本设计 ✨\x1b[0m\n" + "\n\n" +
         "\x1b[1;91m谢谢宝宝使用本工具～\x1b[0m\n" + "\n\n\n" + band +
         "\x1b[1;95m按 Enter 键开始...\x1b[0m";
}

// Picks up right behind the prompt with no newline between: piped input is not echoed, so Enter
// leaves no trace in the output.
std::string after_enter_bytes() {
  return "<clear>" + banner_bytes() + "\n" + "\x1b[1;91m❖ 此工具适配和平1.34版本的伪实体修改,支持普通配置\x1b[0m\n" +
         "\n" + pink_line("正在清理解包目录...") + success_line("解包目录清理完成");
}

}  // namespace

TEST(Banner, SixEquallyWideIndentedRowsOfShadowGlyphs) {
  const std::string bytes = banner_bytes();
  ASSERT_EQ(0u, bytes.find("\x1b[1;95m\n"));
  ASSERT_EQ(bytes.size() - 5, bytes.rfind("\x1b[0m\n"));
  // Cuts the 8 bytes of the colour code with its newline and the 5 of the reset with its own; the
  // last row keeps its newline, which the loop needs to count it.
  std::string rows = bytes.substr(8, bytes.size() - 8 - 5);
  std::vector<std::u32string> lines;
  std::u32string line;
  for (std::size_t i = 0; i < rows.size();) {
    const auto c = static_cast<unsigned char>(rows[i]);
    char32_t cp = c;
    int len = 1;
    // Widths are compared in code points, since a glyph takes three bytes and a space one. For
    // example E2 96 93 gives 0x2000 | 0x580 | 0x13 = U+2593, the ▓.
    if (c >= 0xE0) {
      cp = ((c & 0x0F) << 12) | ((rows[i + 1] & 0x3F) << 6) | (rows[i + 2] & 0x3F);
      len = 3;
    }
    i += len;
    if (cp == U'\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += cp;
    }
  }
  ASSERT_EQ(6u, lines.size());
  for (const auto& row : lines) {
    EXPECT_EQ(U"    ", row.substr(0, 4));
    EXPECT_EQ(lines[0].size(), row.size());
    EXPECT_EQ(std::u32string::npos, row.find_first_not_of(U" ▓╗╔╝╚═║"));
  }
  EXPECT_NE(std::u32string::npos, lines[0].find(U"▓▓"));
}

TEST(Startup, PipedEnterShowsScreenBannerAndCleansTheUnpackFolder) {
  RunDir dir;
  const RunResult result = dir.run(fast_tool(), "\n");
  EXPECT_EQ(0, result.exit_code) << result.err;
  // Only the beginning is compared, because the run prints more after the cleaning.
  EXPECT_EQ(0u, result.out.find(startup_screen_bytes() + after_enter_bytes())) << result.out;
  for (const char* folder : {"pak", "dat/dat打包", "配置"}) {
    EXPECT_TRUE(fs::is_directory(dir.workspace(folder))) << folder;
  }
  // Left empty rather than removed: the archive tool must not ask to create it.
  EXPECT_TRUE(fs::is_directory(dir.workspace("dat/dat解包")));
  EXPECT_TRUE(fs::is_empty(dir.workspace("dat/dat解包")));
}

TEST(Startup, EndOfInputAtTheStartScreenEndsWithStatusOne) {
  RunDir dir;
  const RunResult result = dir.run(fast_tool(), "");
  EXPECT_EQ(1, result.exit_code);
  // The whole output must match, so nothing may follow the prompt once input has ended.
  EXPECT_EQ(startup_screen_bytes(), result.out);
  EXPECT_NE(std::string::npos, result.err.find("错误类型: EOFError")) << result.err;
  EXPECT_NE(std::string::npos, result.err.find("show_startup_screen")) << result.err;
}

TEST(Startup, WorkspaceFolderThatCannotBeMadeEndsBeforeAnythingIsShown) {
  RunDir dir;
  // A regular file in the folder's place makes its creation fail whatever the user's permissions,
  // even for root.
  write_file(dir / "ws", "a file where the workspace should be");
  const RunResult result = dir.run(fast_tool(), "\n");
  EXPECT_EQ(1, result.exit_code);
  EXPECT_EQ("", result.out);
  EXPECT_NE(std::string::npos, result.err.find("错误类型: WorkspaceError")) << result.err;
  EXPECT_NE(std::string::npos, result.err.find("create_workspace_folders")) << result.err;
}

TEST(StartupUnderTerminal, CtrlCAtTheStartScreenReportsKeyboardInterrupt) {
  RunDir dir;
  PtySession tty(dir, fast_tool());
  // The key goes out only once the prompt is up; an earlier interrupt could land outside
  // show_startup_screen, which the report must name.
  ASSERT_TRUE(tty.wait_for("按 Enter 键开始...")) << tty.screen();
  tty.send("\x03");
  const RunResult result = tty.finish();
  EXPECT_EQ(1, result.exit_code);
  EXPECT_NE(std::string::npos, result.err.find("错误类型: KeyboardInterrupt")) << result.err;
  EXPECT_NE(std::string::npos, result.err.find("show_startup_screen")) << result.err;
}

TEST(StartupUnderTerminal, EndOfInputKeyAtTheStartScreenEndsWithStatusOne) {
  RunDir dir;
  PtySession tty(dir, fast_tool());
  ASSERT_TRUE(tty.wait_for("按 Enter 键开始...")) << tty.screen();
  // On an empty line the terminal turns this byte into an end of input, so the error is the same
  // as with an empty pipe.
  tty.send("\x04");
  const RunResult result = tty.finish();
  EXPECT_EQ(1, result.exit_code);
  EXPECT_NE(std::string::npos, result.err.find("错误类型: EOFError")) << result.err;
}
