/*
 * Checks the search for files by size and content, and the chunked byte search beneath it. The
 * search tests build small trees in a temporary folder and compare the paths found, which covers
 * the threshold, the walk order, links and entries that cannot be read. The last test calls
 * file_contains_bytes directly with tiny chunks, so that matches fall across read borders.
 */
#include "engine/target_search.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/test_util.h"

namespace fs = std::filesystem;

namespace {

const std::string PATTERN = "/Game/CSV/Item";

// The order of the search is kept, so a test can compare the walk order itself.
std::vector<std::string> paths_of(const std::vector<MatchedFile>& files) {
  std::vector<std::string> paths;
  for (const MatchedFile& file : files) {
    paths.push_back(file.file_path);
  }
  return paths;
}

// `size` bytes holding `text` at `at` and filler elsewhere.
std::string bytes_with(std::size_t size, std::string_view text, std::size_t at) {
  std::string bytes(size, 'z');
  // Overwrites in place, so the size stays exact as long as `text` fits between `at` and the end.
  bytes.replace(at, text.size(), text);
  return bytes;
}

}  // namespace

// 600 * 1024 bytes divided by 1024 is exactly 600.0 in a double, so the equality check holds. One
// byte less falls just below the limit.
TEST(SearchFiles, SizeThresholdIsInclusive) {
  ScopedTempDir dir;
  write_file(dir / "exact", bytes_with(600 * 1024, PATTERN, 100));
  write_file(dir / "short", bytes_with(600 * 1024 - 1, PATTERN, 100));
  const auto found = search_files_with_content_and_size(dir.path(), PATTERN);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(dir / "exact", found[0].file_path);
  EXPECT_EQ(600.0, found[0].file_size_kb);
}

TEST(SearchFiles, PatternMatchedAsBytes) {
  ScopedTempDir dir;
  // The UTF-16 text needs its length of 28 spelled out, since it contains zero bytes; these also
  // break up the pattern, so it does not match.
  const struct {
    std::string name;
    std::string text;
    bool found;
  } cases[] = {
      {"longer", "/Game/CSV/ItemTable", true},
      {"utf16", std::string("/\0G\0a\0m\0e\0/\0C\0S\0V\0/\0I\0t\0e\0m\0", 28), false},
      {"lower", "/game/csv/item", false},
      {"at-end", PATTERN, true},
  };
  for (const auto& c : cases) {
    const std::size_t size = 2048;
    write_file(dir / c.name, bytes_with(size, c.text, c.name == "at-end" ? size - c.text.size() : 7));
  }
  const auto found = search_files_with_content_and_size(dir.path(), PATTERN, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto paths = paths_of(found);
    EXPECT_EQ(c.found, std::find(paths.begin(), paths.end(), dir / c.name) != paths.end());
  }
}

// An empty pattern is found in the first window, even when the read returned no bytes. With a
// limit of 0.0005 KiB the one-byte file (about 0.00098) stays and the empty one drops out.
TEST(SearchFiles, EmptyPatternMatchesEveryFileOverTheThreshold) {
  ScopedTempDir dir;
  write_file(dir / "empty", "");
  write_file(dir / "one", "x");
  EXPECT_EQ(2u, search_files_with_content_and_size(dir.path(), "", 0).size());
  EXPECT_EQ(std::vector<std::string>{dir / "one"}, paths_of(search_files_with_content_and_size(dir.path(), "", 0.0005)));
}

// No folder holds more than one subfolder or file, so the expected order does not depend on how
// the file system lists entries.
TEST(SearchFiles, FilesBeforeSubfoldersAndNoDoubledSlash) {
  ScopedTempDir dir;
  fs::create_directories(dir / "a/b");
  write_file(dir / "a/b/deep", PATTERN);
  write_file(dir / "a/mid", PATTERN);
  write_file(dir / "top", PATTERN);
  const auto found = paths_of(search_files_with_content_and_size(dir.path() + "/", PATTERN, 0));
  const std::vector<std::string> expected = {dir.path() + "/top", dir.path() + "/a/mid", dir.path() + "/a/b/deep"};
  EXPECT_EQ(expected, found);
}

// Following folder-link would report the table a second time under another path. The broken link
// is listed as a file but dropped when its stat fails.
TEST(SearchFiles, LinksToFoldersAreNotFollowedButLinksToFilesAre) {
  ScopedTempDir dir;
  fs::create_directories(dir / "real");
  write_file(dir / "real/table", PATTERN);
  fs::create_directory_symlink(dir / "real", dir / "folder-link");
  fs::create_symlink(dir / "real/table", dir / "file-link");
  fs::create_symlink(dir / "missing", dir / "broken-link");
  auto found = paths_of(search_files_with_content_and_size(dir.path(), PATTERN, 0));
  // Listing order is up to the file system, so the paths are sorted before comparing.
  std::sort(found.begin(), found.end());
  const std::vector<std::string> expected = {dir / "file-link", dir / "real/table"};
  EXPECT_EQ(expected, found);
}

TEST(SearchFiles, UnreadableFileIsLeftOutAndTheWalkGoesOn) {
  ScopedTempDir dir;
  write_file(dir / "closed", PATTERN);
  write_file(dir / "open", PATTERN);
  fs::create_directories(dir / "locked");
  write_file(dir / "locked/inner", PATTERN);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "closed").c_str(), 0);
  ::chmod((dir / "locked").c_str(), 0);
  // Root could read both locked entries, so the search runs as another user. The closed file
  // passes the size check but cannot be opened, and the locked folder lists as empty; exit code 0
  // means that only "open" was found.
  const auto child = run_in_child(
      [&] {
        const auto found = paths_of(search_files_with_content_and_size(dir.path(), PATTERN, 0));
        return found == std::vector<std::string>{dir / "open"} ? 0 : 1;
      },
      /*as_nobody=*/true);
  EXPECT_EQ(0, child.exit_code);
}

TEST(SearchFiles, MissingRootGivesNothing) {
  ScopedTempDir dir;
  EXPECT_TRUE(search_files_with_content_and_size(dir / "missing", PATTERN, 0).empty());
}

TEST(FileContainsBytes, MatchAcrossChunkBorders) {
  ScopedTempDir dir;
  const std::string pattern = "abcdef";
  // The pattern is tried at each offset from 0 to 34. At offset 3 with chunks of 5, the first read
  // gives "zzzab"; those five bytes are kept, and the next read completes the match.
  for (std::size_t at = 0; at + pattern.size() <= 40; ++at) {
    SCOPED_TRACE(at);
    write_file(dir / "f", bytes_with(40, pattern, at));
    for (std::size_t chunk : {1, 2, 5, 6, 7, 64}) {
      EXPECT_EQ(std::optional<bool>(true), file_contains_bytes(dir / "f", pattern, chunk)) << chunk;
      // Only the last byte differs, so a partial match carried over a border must not count as
      // found.
      EXPECT_EQ(std::optional<bool>(false), file_contains_bytes(dir / "f", "abcdeg", chunk)) << chunk;
    }
  }
  // A file that cannot be opened gives no answer, which is distinct from false.
  EXPECT_EQ(std::nullopt, file_contains_bytes(dir / "missing", pattern));
}
