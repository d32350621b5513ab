#include "workspace/folders.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/test_util.h"

namespace fs = std::filesystem;

// The archive tool must find the folder: a real archive tool asks whether to create a
// missing one, and nobody answers it.
TEST(CleanDirectoryTree, MissingFolderNeedsNoCleaningButIsMade) {
  ScopedTempDir dir;
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const std::string name : {"absent/", "dangling/"}) {
    SCOPED_TRACE(name);
    CoutCapture out;
    EXPECT_TRUE(clean_directory_tree(dir / name));
    EXPECT_EQ(pink_line("正在清理解包目录...") + pink_line("解包目录不存在，无需清理"), out.text());
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / name.substr(0, name.size() - 1))));
  }
}

TEST(CleanDirectoryTree, RemovesTreeWithoutFollowingLinks) {
  ScopedTempDir dir;
  fs::create_directories(dir / "keep");
  write_file(dir / "keep/precious", "x");
  fs::create_directories(dir / "unpack/a/b");
  write_file(dir / "unpack/a/b/file", "y");
  fs::create_directory_symlink(dir / "keep", dir / "unpack/a/link_to_keep");
  fs::create_symlink(dir / "nowhere", dir / "unpack/dangling");

  CoutCapture out;
  EXPECT_TRUE(clean_directory_tree(dir / "unpack/"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "unpack")));
  EXPECT_TRUE(fs::is_empty(dir / "unpack"));
  EXPECT_EQ("x", read_file(dir / "keep/precious"));
  EXPECT_EQ(pink_line("正在清理解包目录...") + success_line("解包目录清理完成"), out.text());
}

TEST(CleanDirectoryTree, LinkInPlaceOfTheFolderIsRemovedNotItsTarget) {
  ScopedTempDir dir;
  fs::create_directories(dir / "real");
  write_file(dir / "real/file", "x");
  fs::create_directory_symlink(dir / "real", dir / "unpack");
  CoutCapture out;
  EXPECT_TRUE(clean_directory_tree(dir / "unpack/"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "unpack")));
  EXPECT_TRUE(fs::is_empty(dir / "unpack"));
  EXPECT_EQ("x", read_file(dir / "real/file"));
}

TEST(CleanDirectoryTree, FailurePartWayReportsAndStops) {
  ScopedTempDir dir;
  fs::create_directories(dir / "unpack/locked/inner");
  write_file(dir / "unpack/locked/inner/file", "x");
  // Only "unpack" is open to the user nobody; "locked" may not be changed, and "unpack"
  // cannot be renamed aside in its parent: it is removed in place, as far as it goes.
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "unpack").c_str(), 0777);
  ::chmod((dir / "unpack/locked").c_str(), 0555);
  const auto result = run_in_child(
      [&] {
        const bool cleaned = clean_directory_tree(dir / "unpack/");
        return cleaned ? 1 : 0;
      },
      /*as_nobody=*/true);
  EXPECT_EQ(0, result.exit_code);
  EXPECT_NE(std::string::npos,
            result.output.find("\x1b[1;91m✗ 清理解包目录失败: [Errno 13] Permission denied: '" +
                               dir.path() + "/unpack/locked/"))
      << result.output;
  EXPECT_TRUE(fs::exists(dir / "unpack/locked/inner/file"));
}

TEST(CreateDirectory, CreatesParentsAndAcceptsExisting) {
  ScopedTempDir dir;
  CoutCapture out;
  EXPECT_TRUE(createDirectory(dir / "a/b/c/"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(createDirectory(dir / "a/b"));
  EXPECT_EQ("", out.text());
}

TEST(CreateDirectory, FileInTheWayIsReported) {
  ScopedTempDir dir;
  write_file(dir / "file", "x");
  for (const std::string& path : {dir / "file", dir / "file/below"}) {
    SCOPED_TRACE(path);
    CoutCapture out;
    EXPECT_FALSE(createDirectory(path));
    EXPECT_EQ(0u, out.text().find("\x1b[1;91m✗ 目录创建失败 " + path + ": [Errno "));
  }
}

TEST(FileExists, FollowsLinks) {
  ScopedTempDir dir;
  write_file(dir / "file", "x");
  fs::create_symlink(dir / "file", dir / "good_link");
  fs::create_symlink(dir / "missing", dir / "dangling");
  EXPECT_TRUE(fileExists(dir / "file"));
  EXPECT_TRUE(fileExists(dir.path()));
  EXPECT_TRUE(fileExists(dir / "good_link"));
  EXPECT_FALSE(fileExists(dir / "dangling"));
  EXPECT_FALSE(fileExists(dir / "missing"));
}

// What the re-import would take from the pack folder besides this run's copies: files at
// any depth, links listed and not followed, empty folders left out, by path relative to
// the folder, whether its name ends in "/" or not.
TEST(FilesNotCopied, EveryOtherFileBelowTheFolderByRelativePath) {
  ScopedTempDir dir;
  fs::create_directories(dir / "pack/Game/CSV");
  fs::create_directories(dir / "pack/empty");
  fs::create_directories(dir / "elsewhere");
  write_file(dir / "elsewhere/hidden", "x");
  for (const std::string name :
       {"ItemTable.uexp", "Game/CSV/ItemTable.uexp", "old.uexp", "Game/stale.uexp", "Game/CSV/old.旧副本"}) {
    write_file(dir / ("pack/" + name), "x");
  }
  fs::create_directory_symlink(dir / "elsewhere", dir / "pack/link");
  const std::vector<std::string> expected = {"Game/CSV/old.旧副本", "Game/stale.uexp", "link", "old.uexp"};
  for (const std::string& folder : {dir / "pack", dir / "pack/"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(expected, files_not_copied(folder, {"ItemTable.uexp", "Game/CSV/ItemTable.uexp"}));
  }
  EXPECT_EQ(std::vector<std::string>{}, files_not_copied(dir / "absent", {}));
}

TEST(FilesBelow, EveryFileAtAnyDepthInByteOrder) {
  ScopedTempDir dir;
  fs::create_directories(dir / "unpacked/b/c");
  fs::create_directories(dir / "unpacked/empty");
  for (const std::string name : {"z.bin", "b/c/ItemTable.uexp", "b/a.txt"}) {
    write_file(dir / ("unpacked/" + name), "x");
  }
  EXPECT_EQ((std::vector<std::string>{"b/a.txt", "b/c/ItemTable.uexp", "z.bin"}),
            files_below(dir / "unpacked/"));
  EXPECT_EQ(std::vector<std::string>{}, files_below(dir / "absent"));
}

namespace {

// The names in `folder` that start with `start`.
std::vector<std::string> names_starting(const std::string& folder, const std::string& start) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(start)) {
      names.push_back(entry.path().filename().string());
    }
  }
  return names;
}

// Waits for the process that removes what was set aside (it is not the test's child):
// true once nothing of `folder`'s set aside remains, false after a minute.
bool set_aside_gone(const std::string& parent, const std::string& folder_name) {
  for (int tenths = 0; tenths < 600; ++tenths) {
    if (names_starting(parent, "." + folder_name + ".rosekit-old-").empty()) {
      return true;
    }
    ::usleep(100000);
  }
  return false;
}

}  // namespace

// The folder is empty as soon as the call returns, whatever it held; what it held, and
// what a run killed mid-removal left set aside, go in a process of its own, links not
// followed.
TEST(EmptyFolderAtOnce, EmptiesAtOnceAndRemovesWhatWasSetAside) {
  ScopedTempDir dir;
  fs::create_directories(dir / "keep");
  write_file(dir / "keep/precious", "x");
  for (int folder = 0; folder < 20; ++folder) {
    const std::string sub = dir / ("unpack/Game/f" + std::to_string(folder));
    fs::create_directories(sub);
    for (int file = 0; file < 50; ++file) {
      write_file(sub + "/asset" + std::to_string(file) + ".uexp", "bytes");
    }
  }
  fs::create_directory_symlink(dir / "keep", dir / "unpack/link_to_keep");
  fs::create_directories(dir / ".unpack.rosekit-old-killed/Game");  // a removal killed part-way
  write_file(dir / ".unpack.rosekit-old-killed/Game/left", "y");
  write_file(dir / ".unpack.other", "not set aside by the tool");

  std::string why;
  ASSERT_TRUE(empty_folder_at_once(dir / "unpack/", why)) << why;
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "unpack")));
  EXPECT_TRUE(fs::is_empty(dir / "unpack"));
  EXPECT_TRUE(set_aside_gone(dir.path(), "unpack"));
  EXPECT_EQ("x", read_file(dir / "keep/precious"));
  EXPECT_EQ("not set aside by the tool", read_file(dir / ".unpack.other"));

  // A second call at once, as a second run would make: each leaves the folder empty.
  for (int run = 0; run < 2; ++run) {
    write_file(dir / "unpack/table.uexp", "t");
    ASSERT_TRUE(empty_folder_at_once(dir / "unpack", why)) << why;
    EXPECT_TRUE(fs::is_empty(dir / "unpack"));
  }
  EXPECT_TRUE(set_aside_gone(dir.path(), "unpack"));
}

// Where the folder's contents cannot be removed, it is still empty at once: what stays,
// stays set aside for a later start, never in the folder the archive tool unpacks into.
TEST(EmptyFolderAtOnce, WhatCannotBeRemovedStaysAside) {
  ScopedTempDir dir;
  fs::create_directories(dir / "unpack/locked/inner");
  write_file(dir / "unpack/locked/inner/file", "x");
  ::chmod(dir.path().c_str(), 0777);
  ::chmod((dir / "unpack").c_str(), 0777);
  ::chmod((dir / "unpack/locked").c_str(), 0555);
  const auto result = run_in_child(
      [&] {
        std::string why;
        return empty_folder_at_once(dir / "unpack", why) && fs::is_empty(dir / "unpack") ? 0 : 1;
      },
      /*as_nobody=*/true);
  EXPECT_EQ(0, result.exit_code) << result.output;
  const std::vector<std::string> aside = names_starting(dir.path(), ".unpack.rosekit-old-");
  ASSERT_EQ(1u, aside.size());
  EXPECT_TRUE(fs::exists(dir / (aside[0] + "/locked/inner/file")));
  EXPECT_TRUE(fs::is_empty(dir / "unpack"));
}
