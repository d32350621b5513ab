#include "workspace/file_io.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>

#include <unistd.h>

#include "tests/test_util.h"

namespace fs = std::filesystem;

namespace {

mode_t mode_of(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

bool only_entry_is(const std::string& folder, const std::string& name) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != name) {
      return false;
    }
    ++count;
  }
  return count == 1;
}

}  // namespace

TEST(ReadFileBytes, ReadsBinaryAndReportsMissing) {
  ScopedTempDir dir;
  using namespace std::string_literals;
  write_file(dir / "bin", "a\0b\r\n"s);
  std::string why;
  EXPECT_EQ("a\0b\r\n"s, read_file_bytes(dir / "bin", why).value_or("?"));
  EXPECT_FALSE(read_file_bytes(dir / "missing", why));
  EXPECT_EQ("[Errno 2] No such file or directory: '" + dir / "missing" + "'", why);
  EXPECT_FALSE(read_file_bytes(dir.path(), why));
}

TEST(WriteFileAtomically, ReplacesContentAndKeepsPermissionBits) {
  ScopedTempDir dir;
  write_file(dir / "f", "old");
  ::chmod((dir / "f").c_str(), 0640);
  std::string why;
  ASSERT_TRUE(write_file_atomically(dir / "f", "new content", why)) << why;
  EXPECT_EQ("new content", read_file(dir / "f"));
  EXPECT_EQ(0640u, mode_of(dir / "f"));
  EXPECT_TRUE(only_entry_is(dir.path(), "f"));
}

TEST(WriteFileAtomically, LinkStaysALinkAndItsFileGetsTheContent) {
  ScopedTempDir dir;
  fs::create_directory(dir / "real");
  write_file(dir / "real/rules.txt", "old");
  fs::create_symlink(dir / "real/rules.txt", dir / "link.txt");
  std::string why;
  ASSERT_TRUE(write_file_atomically(dir / "link.txt", "new", why)) << why;
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ("new", read_file(dir / "real/rules.txt"));
}

TEST(WriteFileAtomically, FailedWriteLeavesOldContentAndNoTemporary) {
  ScopedTempDir dir;
  write_file(dir / "f", "old");
  const auto result = run_in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string why;
    return write_file_atomically(dir / "f", std::string(4096, 'x'), why) ? 1 : 0;
  });
  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ("old", read_file(dir / "f"));
  EXPECT_TRUE(only_entry_is(dir.path(), "f"));
}

TEST(CopyFileWithMetadata, KeepsContentModeAndTimes) {
  ScopedTempDir dir;
  write_file(dir / "src", "payload");
  ::chmod((dir / "src").c_str(), 0751);
  const timespec times[2] = {{1000000000, 5}, {1200000000, 7}};
  ::utimensat(AT_FDCWD, (dir / "src").c_str(), times, 0);
  write_file(dir / "dst", "earlier copy");
  std::string why;
  ASSERT_TRUE(copy_file_with_metadata(dir / "src", dir / "dst", why)) << why;
  struct stat info {};
  ::stat((dir / "dst").c_str(), &info);
  EXPECT_EQ("payload", read_file(dir / "dst"));
  EXPECT_EQ(0751u, info.st_mode & 07777);
  EXPECT_EQ(1200000000, info.st_mtim.tv_sec);
  EXPECT_EQ(7, info.st_mtim.tv_nsec);
  EXPECT_EQ(1000000000, info.st_atim.tv_sec);
}

TEST(CopyFileWithMetadata, FailedCopyLeavesTheDestinationAsItWas) {
  ScopedTempDir dir;
  write_file(dir / "dst", "earlier copy");
  write_file(dir / "big", std::string(3 << 20, 'b'));
  std::string why;
  EXPECT_FALSE(copy_file_with_metadata(dir / "missing", dir / "dst", why));
  EXPECT_EQ("[Errno 2] No such file or directory: '" + dir / "missing" + "'", why);
  const auto result = run_in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string child_why;
    return copy_file_with_metadata(dir / "big", dir / "dst", child_why) ? 1 : 0;
  });
  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ("earlier copy", read_file(dir / "dst"));
  EXPECT_EQ(2, std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));  // no temporary left
}

TEST(WriteFileAtomically, LongestNamesCanBeReplaced) {
  ScopedTempDir dir;
  std::string wide;  // 255 bytes of three-byte characters
  for (int i = 0; i < 85; ++i) {
    wide += "字";
  }
  for (const std::string& name : {std::string(255, 'n'), wide, std::string(246, 'n')}) {
    SCOPED_TRACE(name.size());
    write_file(dir / name, "old");
    std::string why;
    ASSERT_TRUE(write_file_atomically(dir / name, "new", why)) << why;
    EXPECT_EQ("new", read_file(dir / name));
    EXPECT_TRUE(only_entry_is(dir.path(), name));
    ASSERT_TRUE(copy_file_with_metadata(dir / name, dir / name, why)) << why;
    EXPECT_EQ("new", read_file(dir / name));
    fs::remove(dir / name);
  }
}

TEST(WriteFileStreamed, PiecesOfEverySizeMakeTheContent) {
  ScopedTempDir dir;
  write_file(dir / "f", "old");
  std::string expected;
  std::string why;
  ASSERT_TRUE(write_file_streamed(
      dir / "f",
      [&](ByteSink& out, std::string&) {
        // Pieces smaller than the buffer, filling it exactly, and larger than it.
        for (const std::size_t size : {0ul, 1ul, 7ul, 300000ul, 3ul, 262144ul, 1ul << 20, 5ul}) {
          const std::string piece(size, static_cast<char>('a' + expected.size() % 26));
          out.append(piece);
          expected += piece;
        }
        return true;
      },
      why))
      << why;
  EXPECT_TRUE(expected == read_file(dir / "f"));
  EXPECT_TRUE(only_entry_is(dir.path(), "f"));
}

TEST(WriteFileStreamed, GivingUpKeepsTheOldContentAndTheReason) {
  ScopedTempDir dir;
  write_file(dir / "f", "old");
  std::string why;
  EXPECT_FALSE(write_file_streamed(
      dir / "f",
      [](ByteSink& out, std::string& fill_why) {
        out.append(std::string(1 << 20, 'x'));
        fill_why = "the input failed";
        return false;
      },
      why));
  EXPECT_EQ("the input failed", why);
  EXPECT_EQ("old", read_file(dir / "f"));
  EXPECT_TRUE(only_entry_is(dir.path(), "f"));
}

// Another process changes the temporary while it is written: the read-back check refuses
// it, and the old content stays.
TEST(WriteFileStreamed, ReadBackCheckFindsAChangedOrShortenedTemporary) {
  ScopedTempDir dir;
  const struct {
    std::string name;
    std::function<void(const std::string&)> tamper;
    std::string why;
  } cases[] = {
      {"a byte changed",
       [](const std::string& temp) {
         const int fd = ::open(temp.c_str(), O_WRONLY);
         ASSERT_EQ(1, ::pwrite(fd, "y", 1, 1000));
         ::close(fd);
       },
       "写入后读回的内容与写入的内容不一致: '" + dir / "f" + "'"},
      {"cut short", [](const std::string& temp) { ASSERT_EQ(0, ::truncate(temp.c_str(), 1000)); },
       "写入后读回的内容比写入的内容短: '" + dir / "f" + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "f", "old");
    std::string why;
    EXPECT_FALSE(write_file_streamed(
        dir / "f",
        [&](ByteSink& out, std::string&) {
          out.append(std::string(1 << 20, 'x'));  // larger than the buffer: written at once
          for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().filename() != "f") {
              c.tamper(entry.path());
            }
          }
          return true;
        },
        why));
    EXPECT_EQ(c.why, why);
    EXPECT_EQ("old", read_file(dir / "f"));
    EXPECT_TRUE(only_entry_is(dir.path(), "f"));
  }
}
