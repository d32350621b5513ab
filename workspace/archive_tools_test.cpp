/*
 * Checks the search for the archive tool's files, the condensing of its output and the two tests
 * for single lines. The folder tests build real files, links and permission bits in a temporary
 * directory, because the answer depends on what the file system reports. The output tests feed in
 * text like the tool's own and compare whole result vectors, so order, indentation and count must
 * all match exactly.
 */
#include "workspace/archive_tools.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace fs = std::filesystem;

TEST(MissingArchiveToolFiles, NamesWhatTheFolderLacksInOrder) {
  const struct {
    std::string name;
    // The " -x" is only a mark in this table: the loop cuts the name at the space, so the file on
    // disk is still called "qemu-i386".
    std::vector<std::string> present;  // qemu-i386 executable unless named "qemu-i386 -x"
    std::vector<std::string> missing;
  } cases[] = {
      {"all there", {"qemu-i386", "quickbms", "解包.bms", "打包.bms"}, {}},
      {"empty folder", {}, {"qemu-i386", "quickbms", "解包.bms", "打包.bms"}},
      {"no emulator", {"quickbms", "解包.bms", "打包.bms"}, {"qemu-i386"}},
      {"no scripts", {"qemu-i386", "quickbms"}, {"解包.bms", "打包.bms"}},
      {"emulator not executable", {"qemu-i386 -x", "quickbms", "解包.bms", "打包.bms"}, {"qemu-i386（不可执行）"}},
  };
  // Without any execute bit a file is not executable, even for root.
  for (const auto& c : cases) {
    // Names the table row in a failure message, as every row shares the same expectation.
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    for (const auto& present : c.present) {
      // Without a space find gives npos, and substr then takes the whole name.
      const std::string name = present.substr(0, present.find(' '));
      write_file(dir / name, "#!/bin/sh\n");
      // Only the exact entry "qemu-i386" gets the execute bit. The marked emulator, quickbms and
      // both scripts are merely readable, so the rows also show that a missing execute bit matters
      // for the emulator alone.
      fs::permissions(dir / name, present == "qemu-i386" ? fs::perms::owner_all : fs::perms::owner_read);
    }
    EXPECT_EQ(c.missing, missing_archive_tool_files(dir.path()));
  }
}

// Something with the right name is not enough: the directory "quickbms" and the link to the absent
// "gone" are both reported. The emulator passes through its link, with the execute bit of the file
// it points to, and the empty "打包.bms" passes because content is not looked at.
TEST(MissingArchiveToolFiles, AFolderOrADanglingLinkIsNoFileAndALinkIsFollowed) {
  ScopedTempDir dir;
  write_file(dir / "real-emulator", "#!/bin/sh\n");
  fs::permissions(dir / "real-emulator", fs::perms::owner_all);
  fs::create_symlink(dir / "real-emulator", dir / "qemu-i386");  // as Termux links it
  fs::create_directory(dir / "quickbms");
  fs::create_symlink(dir / "gone", dir / "解包.bms");
  write_file(dir / "打包.bms", "");
  EXPECT_EQ((std::vector<std::string>{"quickbms", "解包.bms"}), missing_archive_tool_files(dir.path()));
}

TEST(ArchiveToolOutputLines, CollapsesEntryRunsAndLeavesOutSpinnerAndQuestions) {
  std::string chunks;
  for (int i = 0; i < 12; ++i) {
    // Starting at 10 keeps the offset at 8 digits, 002fd410 to 002fd421, so all twelve lines count
    // as entries. The first has size 26000, the line that the collapsed results quote.
    chunks += "< 002fd4" + std::to_string(10 + i) + " 2600" + std::to_string(i % 10) +
              "      ShadowTrackerExtra/Content/CSV/ItemTable.uexp\n";
  }
  const struct {
    std::string name;
    std::string output;
    // The limit applies to condensed lines. With a count of 2, "a", twelve chunk lines and "b"
    // give the collapsed run and "b"; cutting first would leave only the twelfth chunk line before
    // "b".
    std::size_t count;
    std::vector<std::string> lines;
  } cases[] = {
      {"a run of per-chunk lines is one line with its count",
       "- 1 files (12 logs) reimported in 9 seconds\n" + chunks + "done\n",
       20,
       {"- 1 files (12 logs) reimported in 9 seconds",
        "< 002fd410 26000      ShadowTrackerExtra/Content/CSV/ItemTable.uexp 等 12 行", "done"}},
      {"up to three stay as they are",
       "  00000000 10         a.uexp\n  0000000a 20         b.uexp\n> 0000001e 30 c.uexp\nend\n",
       20,
       {"  00000000 10         a.uexp", "  0000000a 20         b.uexp", "> 0000001e 30 c.uexp",
        "end"}},
      {"not entry lines: a short offset, no name, words",
       "  1234 10 a\n  00000000 10\n  offset   filesize   filename\n",
       20,
       {"  1234 10 a", "  00000000 10", "  offset   filesize   filename"}},
      {"the spinner and the question with its answers are left out",
       "|\r/\r-\r\\\r|\rError: file \"A.uexp\"\n         new size: 2 (2 uncompressed)\n"
       "- do you want to skip this file, quit or retry? (y/N/r)\n"
       "  y: continue with the next file and skip the current file\n  N: (default) terminate "
       "QuickBMS\n"
       "  r: retry\n  force: corrupt the archive by writing the bigger file (NEVER use this!!!)\n  "
       "\n"
       "Last script line before the error or that produced the error:\n",
       20,
       {"Error: file \"A.uexp\"", "         new size: 2 (2 uncompressed)",
        "Last script line before the error or that produced the error:"}},
      {"the last lines after condensing", "a\n" + chunks + "b\nc\n", 2, {"b", "c"}},
      {"a collapsed run counts as one of the last lines",
       "a\n" + chunks + "b\n",
       2,
       {"< 002fd410 26000      ShadowTrackerExtra/Content/CSV/ItemTable.uexp 等 12 行", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.lines, archive_tool_output_lines(c.output, c.count));
  }
}

// The rejected lines are near misses: a column heading has no hexadecimal offset, the indented "-
// remember" line has no number after its dash, and an entry whose name begins with "files" is
// still no summary.
TEST(ArchiveToolLines, EntryAndSummaryLines) {
  EXPECT_TRUE(is_archive_entry_line("  0044ab6d 716800     ShadowTrackerExtra/Content/CSV/ItemTable.uexp"));
  EXPECT_TRUE(is_archive_entry_line("< 002fd445 37498      a.uexp"));
  EXPECT_FALSE(is_archive_entry_line("  offset   filesize   filename"));
  EXPECT_FALSE(is_archive_entry_line("- 407 files found in 2 seconds"));
  EXPECT_TRUE(is_archive_summary_line("- 407 files found in 2 seconds"));
  EXPECT_TRUE(is_archive_summary_line("- 1 files (12 logs) reimported in 9 seconds"));
  EXPECT_FALSE(is_archive_summary_line("  - remember to select the SAME script, file and folder"));
  EXPECT_FALSE(is_archive_summary_line("  0044ab6d 716800     files x"));
}
