#include "workspace/archive_tools.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace fs = std::filesystem;

TEST(MissingArchiveToolFiles, NamesWhatTheFolderLacksInOrder) {
  const struct {
    std::string name;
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
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    for (const auto& present : c.present) {
      const std::string name = present.substr(0, present.find(' '));
      write_file(dir / name, "#!/bin/sh\n");
      fs::permissions(dir / name, present == "qemu-i386" ? fs::perms::owner_all : fs::perms::owner_read);
    }
    EXPECT_EQ(c.missing, missing_archive_tool_files(dir.path()));
  }
}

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
