/*
 * Exercises the whole-file readers, atomic writers, copies and scratch rewrites on real files,
 * along with the rules for shortened and temporary names. The tests that touch files work in a
 * ScopedTempDir: they prepare files, make the call, then check the content and, for writers and
 * copies, usually the number of entries, since a leftover temporary shows up as one entry too
 * many. Failures that need a process-wide setting, such as a file size limit or an alarm, are
 * forced inside run_in_child, where the callback's return value becomes the exit code to check.
 * Cases for shared storage need a SharedStorageMount and are skipped or narrowed where none can be
 * mounted.
 */
#include "workspace/file_io.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>

#include <unistd.h>

#include "console/unicode_text.h"
#include "tests/shared_storage_mount.h"
#include "tests/test_util.h"
#include "workspace/folders.h"

namespace fs = std::filesystem;
using namespace std::string_view_literals;

namespace {

// Follows links, so it gives the bits of the file behind a link. The mask 07777 drops the file
// type and keeps permission, set-id and sticky bits; when stat fails, `info` stays zeroed and the
// result is 0.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// False for an empty folder as well as for any stranger in it. The iterator lists hidden names and
// leaves out "." and "..", so a temporary left behind, whose name starts with a dot, makes this
// fail.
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
  // The `s` suffix keeps all five bytes; built from a plain C string, the content would end before
  // the NUL, as "a".
  write_file(dir / "bin", "a\0b\r\n"s);
  std::string why;
  // A failed read becomes "?", which cannot equal the expected bytes, so it is reported as a
  // mismatch instead of throwing.
  EXPECT_EQ("a\0b\r\n"s, read_file_bytes(dir / "bin", why).value_or("?"));
  EXPECT_FALSE(read_file_bytes(dir / "missing", why));
  EXPECT_EQ("[Errno 2] No such file or directory: '" + dir / "missing" + "'", why);
  EXPECT_FALSE(read_file_bytes(dir.path(), why));
}

TEST(WriteFileAtomically, ReplacesContentAndKeepsPermissionBits) {
  ScopedTempDir dir;
  // The bits set next, 0640, are neither the 0600 that mkstemp gives nor the 0644 that a new file
  // gets under a umask of 022 (0666 less 022), so a temporary renamed without taking over the old
  // bits would be noticed.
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
  // A rename onto the link's own name would leave a regular file there and the old text in
  // real/rules.txt; the two checks below catch each half of that.
  ASSERT_TRUE(write_file_atomically(dir / "link.txt", "new", why)) << why;
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ("new", read_file(dir / "real/rules.txt"));
}

TEST(WriteFileAtomically, FailedWriteLeavesOldContentAndNoTemporary) {
  ScopedTempDir dir;
  write_file(dir / "f", "old");
  // Runs in a child because the ignored signal and the lowered limit would otherwise stay in force
  // for the tests that follow. Exit code 0 means that the write reported failure, 1 that it
  // claimed success.
  const auto result = run_in_child([&] {
    // By default SIGXFSZ kills the process that writes past the limit. Ignored, it lets the write
    // call fail with EFBIG, so that the error path and its cleanup get to run.
    std::signal(SIGXFSZ, SIG_IGN);
    // 4096 bytes against a limit of 1024: the file can take a first part, then writing fails with
    // the temporary already begun.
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
  // Access time first, modification time second, as utimensat expects. They differ in seconds and
  // nanoseconds, so swapped or truncated times would not pass.
  const timespec times[2] = {{1000000000, 5}, {1200000000, 7}};
  ::utimensat(AT_FDCWD, (dir / "src").c_str(), times, 0);
  // Longer than "payload" (12 bytes against 7), so a copy written into the existing file without
  // cutting it would leave a tail.
  write_file(dir / "dst", "earlier copy");
  std::string why;
  ASSERT_TRUE(copy_file_with_metadata(dir / "src", dir / "dst", why)) << why;
  // The status is taken before read_file opens the copy: reading may move the access time, above
  // all here, where it is older than the modification time and a relatime mount updates it.
  struct stat info {};
  ::stat((dir / "dst").c_str(), &info);
  EXPECT_EQ("payload", read_file(dir / "dst"));
  EXPECT_EQ(0751u, info.st_mode & 07777);
  EXPECT_EQ(1200000000, info.st_mtim.tv_sec);
  EXPECT_EQ(7, info.st_mtim.tv_nsec);
  EXPECT_EQ(1000000000, info.st_atim.tv_sec);
}

// The digest of the bytes copied is taken on the copy's one read, and handed on before
// the copy takes its name.
TEST(CopyFileWithMetadata, DigestOfTheBytesCopiedComesBeforeTheCopyTakesItsName) {
  ScopedTempDir dir;
  const std::string bytes(3 << 20, 'b');  // more than one read
  write_file(dir / "src", bytes);
  std::string why;
  FileDigest read;
  std::optional<FileDigest> before;
  // Starts as true so that the check below also fails when the callback is never called.
  bool in_place_before = true;
  ASSERT_TRUE(copy_file_with_metadata(dir / "src", dir / "dst", why, &read, [&](const FileDigest& digest) {
    before = digest;
    in_place_before = fs::exists(dir / "dst");
  })) << why;
  EXPECT_FALSE(in_place_before);
  EXPECT_EQ(before, std::optional<FileDigest>(read));
  EXPECT_EQ(bytes.size(), read.size);
  EXPECT_EQ(digest_of_file(dir / "dst", why), std::optional<FileDigest>(read));
  // Same length as `bytes`, with only the last byte changed from 'b' to 'c', so the sizes agree
  // and the digest alone must tell the two files apart.
  write_file(dir / "other", bytes.substr(1) + "c");
  EXPECT_NE(digest_of_file(dir / "other", why), std::optional<FileDigest>(read));
}

TEST(CopyFileWithMetadata, FailedCopyLeavesTheDestinationAsItWas) {
  ScopedTempDir dir;
  write_file(dir / "dst", "earlier copy");
  // 3 MiB against the 1 MiB limit set in the child: the copy fails partway through its content,
  // not at the start.
  write_file(dir / "big", std::string(3 << 20, 'b'));
  std::string why;
  EXPECT_FALSE(copy_file_with_metadata(dir / "missing", dir / "dst", why));
  EXPECT_EQ("[Errno 2] No such file or directory: '" + dir / "missing" + "'", why);
  // Here too the child keeps the limit and the ignored signal to itself, and exit code 0 stands
  // for a copy that reported failure.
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

// A temporary's name adds 20 bytes to the stem: a leading dot, the 13 bytes of ".rosekit-tmp-" and
// six characters. With NAME_MAX at 255, a name of more than 235 bytes fits only with its stem
// shortened; 246 would give 266.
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
    // Source and destination are one file. This works because the copy is complete in a temporary
    // before the rename; opening the destination for truncation first would destroy the bytes
    // still to be read.
    ASSERT_TRUE(copy_file_with_metadata(dir / name, dir / name, why)) << why;
    EXPECT_EQ("new", read_file(dir / name));
    // Clears the folder, so that only_entry_is can hold for the next name.
    fs::remove(dir / name);
  }
}

// The expected number comes from split_lines on the whole text in memory, which ties the buffered
// count to the same idea of a line wherever the reads happen to split the text.
TEST(CountTextLines, CountsLikeSplitLinesAcrossReadBorders) {
  const std::string chunk_less_one(65535, 'a');  // the reader takes 64 KiB at a time
  // "\r\r\n\n" holds three breaks: a lone CR, a CR LF pair and a lone LF. The last text needs its
  // `sv` suffix, since three NULs taken as a C string would have length 0.
  const std::string_view texts[] = {"",
                                    "\n",
                                    "a",
                                    "a\nb",
                                    "a\nb\n",
                                    "a\r\nb\r\n",
                                    "a\rb",
                                    "\r\r\n\n",
                                    "交换\r",
                                    "\0\0\0"sv};
  ScopedTempDir dir;
  std::vector<std::string> cases(std::begin(texts), std::end(texts));
  // Line breaks and characters that the end of the first read splits.
  for (std::string_view border : {"\r\n", "\n\n", "\r\r", "字", "🎁\n"}) {
    // The first byte of the border is byte 65536, the last of the first read, and the rest arrives
    // with the second. With "\r\n" the text has two lines; a reader that forgets the CR between
    // reads would count three.
    cases.push_back(chunk_less_one + std::string(border) + "x");
    // One 'a' fewer: a two-byte border now ends exactly with the first read, so a CR LF closes
    // both the buffer and the file, while "字" is split after its second byte instead of its first.
    cases.push_back(chunk_less_one.substr(1) + std::string(border));
  }
  for (const std::string& text : cases) {
    // Only the last 20 bytes are shown, enough to see the border of a 64 KiB text. The size test
    // matters because `text.size() - 20` is unsigned and would wrap for the short texts.
    SCOPED_TRACE(testing::PrintToString(text.substr(text.size() > 20 ? text.size() - 20 : 0)) + " of " +
                 std::to_string(text.size()));
    write_file(dir / "r.txt", text);
    std::string why;
    // An empty optional equals no number, so a failed count fails here too and prints its reason.
    EXPECT_EQ(split_lines(text).size(), count_text_lines(dir / "r.txt", why)) << why;
  }
}

TEST(CountTextLines, TextThatIsNotUtf8IsNotCounted) {
  const std::string chunk_less_one(65535, 'a');
  // In the third case the literal is written in two parts because a hex escape takes every hex
  // digit that follows: "\xada" would swallow the letter a.
  const struct {
    std::string text;
    // Offset from the start of the file of the first byte of the faulty sequence, not of the byte
    // where the fault is noticed. For 65535 bytes of 'a' followed by "ab\xff" that is 65535 + 2 =
    // 65537.
    std::size_t position;
  } cases[] = {
      {"a\n\xff\n", 2},
      {"a\xe5\xad", 1},                       // cut short at the end of the file
      {chunk_less_one + "\xe5\xad" "a", 65535},  // cut short across the first read's end
      {chunk_less_one + "\xed\xa0\x80", 65535},  // a surrogate across it
      {chunk_less_one + "ab\xff", 65537},
  };
  ScopedTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    write_file(dir / "r.txt", c.text);
    std::string why;
    EXPECT_FALSE(count_text_lines(dir / "r.txt", why));
    // Finding the fault in the whole text gives the message that the buffered reader must produce
    // as well, so its offset has to count the bytes of earlier reads.
    const auto fault = find_utf8_fault(c.text);
    ASSERT_TRUE(fault);
    EXPECT_EQ(describe_utf8_fault(*fault) + ": '" + dir / "r.txt" + "'", why);
    EXPECT_EQ(c.position, fault->position);
  }
}

// A sparse file of 256 MiB, which takes no room on disk: the count reads it all through
// the same small buffer. It runs in a child, whose peak memory starts from what it holds
// at the fork, not from the peak of the tests before.
TEST(CountTextLines, LargeFileTakesNoMoreMemory) {
  ScopedTempDir dir;
  const std::string path = dir / "large.txt";
  constexpr off_t SIZE = off_t{256} << 20;
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ::ftruncate(fd, SIZE));
    // The breaks are the last two bytes of the file: the NULs before them form line one, the empty
    // stretch between them line two. A reader that stops early cannot arrive at 2.
    ASSERT_EQ(2, ::pwrite(fd, "\n\n", 2, SIZE - 2));
    ::close(fd);
  }
  // What the child prints is captured in result.output and shown only if the exit code is wrong.
  const auto result = run_in_child([&] {
    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    std::string why;
    const auto lines = count_text_lines(path, why);
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is a high-water mark, counted in KiB on Linux. The allowance of 16 * 1024 KiB is
    // 16 MiB, a sixteenth of the file, so holding the content in memory would exceed it.
    const long grown_kib = after.ru_maxrss - before.ru_maxrss;
    std::cout << (lines ? std::to_string(*lines) : why) << " lines, peak memory " << grown_kib
              << " KiB higher";
    return lines == 2u && grown_kib < 16 * 1024 ? 0 : 1;
  });
  EXPECT_EQ(0, result.exit_code) << result.output;
}

TEST(CompareFile, SameDifferentOrShorter) {
  const struct {
    std::string content;
    std::string bytes;
    // Expected result seen from the file's side. A file that goes on after the given bytes is
    // DIFFERENT, not a match; SHORTER needs every byte it has to agree. In the last case both
    // sides have 100001 bytes and only the final one differs.
    FileMatch match;
  } cases[] = {
      {"", "", FileMatch::SAME},
      {"1 2\n3 4\n", "1 2\n3 4\n", FileMatch::SAME},
      {"1 2\n3 5\n", "1 2\n3 4\n", FileMatch::DIFFERENT},
      {"1 2\n3 4\n5 6\n", "1 2\n3 4\n", FileMatch::DIFFERENT},
      {"1 2\n", "1 2\n3 4\n", FileMatch::SHORTER},
      {"", "1 2\n", FileMatch::SHORTER},
      {std::string(100000, 'x') + "y", std::string(100001, 'x'), FileMatch::DIFFERENT},  // past one read
  };
  ScopedTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 20));
    write_file(dir / "f", c.content);
    std::string why;
    EXPECT_EQ(c.match, compare_file(dir / "f", c.bytes, why)) << why;
  }
}

// A FIFO must not make a reader wait for a writer, and a device must not feed it bytes
// without end: neither is opened. The readers run in a child that an alarm ends, so that
// a reader that waits fails the test instead of hanging it.
TEST(RegularFilesOnly, OtherKindsAreRefusedWithoutOpeningThem) {
  ScopedTempDir dir;
  ASSERT_EQ(0, ::mkfifo((dir / "fifo.txt").c_str(), 0644));
  // Links are followed before the kind of file is judged, so a link to a FIFO must be refused just
  // like the FIFO.
  fs::create_symlink(dir / "fifo.txt", dir / "to_fifo.txt");
  fs::create_symlink("/dev/zero", dir / "zero.py");
  fs::create_directory(dir / "folder.txt");
  fs::create_symlink(dir / "missing", dir / "dangling.txt");
  const struct {
    std::string path;
    // The reason names the path that was asked for, not the target of the link: the dangling link
    // reports ENOENT for "dangling.txt", not for "missing".
    std::string why;
  } cases[] = {
      {dir / "fifo.txt", "不是普通文件: '" + dir / "fifo.txt" + "'"},
      {dir / "to_fifo.txt", "不是普通文件: '" + dir / "to_fifo.txt" + "'"},
      {dir / "zero.py", "不是普通文件: '" + dir / "zero.py" + "'"},
      {dir / "folder.txt", describe_errno(EISDIR, dir / "folder.txt")},
      {dir / "dangling.txt", describe_errno(ENOENT, dir / "dangling.txt")},
  };
  const auto result = run_in_child([&] {
    ::alarm(20);
    for (const auto& c : cases) {
      // One reason per reader, so that a message left by one call cannot pass for that of the
      // next.
      std::string why[4];
      const bool refused[4] = {!read_file_bytes(c.path, why[0]), !count_text_lines(c.path, why[1]),
                               !compare_file(c.path, "", why[2]),
                               !copy_file_with_metadata(c.path, dir / "copy", why[3])};
      for (int i = 0; i < 4; ++i) {
        // Prints only what deviates. The child returns 0 in any case, so the empty output checked
        // below is the proof that all four readers refused every path with the expected reason;
        // the exit code shows that the alarm did not end it.
        if (!refused[i] || why[i] != c.why) {
          std::cout << c.path << ", reader " << i << ": " << why[i] << '\n';
        }
      }
    }
    return 0;
  });
  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ("", result.output);
  EXPECT_FALSE(fs::exists(dir / "copy"));
}

// Shared storage on a phone refuses permission changes: the content is still written and
// renamed into place, and the times that the storage allows are still set.
TEST(FileIoOnSharedStorage, WritesAndCopiesWherePermissionChangesAreRefused) {
  ScopedTempDir dir;
  // Made in the ordinary folder before the mount, so that its times can be set there and then be
  // looked for on the copy that lands on the shared storage.
  write_file(dir / "unpacked", "table");
  const timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  ::utimensat(AT_FDCWD, (dir / "unpacked").c_str(), times, 0);
  SharedStorageMount storage(dir / "shared");
  if (!storage.mounted()) {
    GTEST_SKIP() << storage.why_not();
  }
  const std::string rules = dir / "shared/rules.txt";
  write_file(rules, "old");
  // Confirms the premise: if this storage accepted the change, the writes below would pass without
  // ever meeting a refusal.
  ASSERT_NE(0, ::chmod(rules.c_str(), 0640)) << "the storage allows permission changes";

  std::string why;
  // The four calls cover an existing file, a new one, a copy within the storage and a copy onto it
  // from outside.
  EXPECT_TRUE(write_file_atomically(rules, "new", why)) << why;
  EXPECT_TRUE(write_file_atomically(dir / "shared/new.txt", "fresh", why)) << why;
  EXPECT_TRUE(copy_file_with_metadata(rules, rules + ".backup", why)) << why;
  EXPECT_TRUE(copy_file_with_metadata(dir / "unpacked", dir / "shared/table", why)) << why;
  EXPECT_EQ("new", read_file(rules));
  EXPECT_EQ("fresh", read_file(dir / "shared/new.txt"));
  EXPECT_EQ("new", read_file(rules + ".backup"));
  EXPECT_EQ("table", read_file(dir / "shared/table"));
  struct stat info {};
  ::stat((dir / "shared/table").c_str(), &info);
  EXPECT_EQ(1200000000, info.st_mtim.tv_sec);
  EXPECT_EQ(4, std::distance(fs::directory_iterator(dir / "shared"), fs::directory_iterator()));  // no temporary left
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
          // The letter follows from the bytes appended so far: the piece of 7 starts at offset 1
          // and is all 'b', the piece of 300000 starts at offset 8 and is all 'i'. Neighbouring
          // pieces therefore differ, and one that is lost or out of order changes the content.
          const std::string piece(size, static_cast<char>('a' + expected.size() % 26));
          out.append(piece);
          expected += piece;
        }
        return true;
      },
      why))
      << why;
  // Compared as a bool, so that a failure does not print two strings of more than 1.6 million
  // bytes.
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
        // More than the buffer holds, so part of the content has already gone to the temporary
        // when the fill gives up, and there is something to clean away.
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
    // Called with the path of the temporary while the fill is still running, before the read-back.
    std::function<void(const std::string&)> tamper;
    std::string why;
  } cases[] = {
      {"a byte changed",
       [](const std::string& temp) {
         const int fd = ::open(temp.c_str(), O_WRONLY);
         // Overwrites one 'x' at offset 1000 and keeps the length, so only the digest can reveal
         // it. The other case cuts the file to 1000 bytes, which the length reveals, and each has
         // a message of its own.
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
          // The fill is not told the name of the temporary; it is whatever stands in the folder
          // beside "f". The bytes must be on disk by now, since bytes still in the buffer could
          // not be tampered with.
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

TEST(CompareFiles, SameDifferentOrAStartOfTheOther) {
  const struct {
    std::string content;
    std::string other;
    // SHORTER takes more than a smaller size: "damaged" has fewer bytes than the other file but is
    // no start of it, so it is DIFFERENT. The roles are not symmetric, as the two cases of 100000
    // and 200000 bytes show.
    FileMatch match;
  } cases[] = {
      {"", "", FileMatch::SAME},
      {std::string(200000, 'x'), std::string(200000, 'x'), FileMatch::SAME},  // past one read
      {std::string(100000, 'x'), std::string(200000, 'x'), FileMatch::SHORTER},
      {"", "x", FileMatch::SHORTER},
      {std::string(200000, 'x'), std::string(100000, 'x'), FileMatch::DIFFERENT},
      {std::string(100000, 'x') + "y", std::string(200000, 'x'), FileMatch::DIFFERENT},
      {"damaged", std::string(200000, 'x'), FileMatch::DIFFERENT},
  };
  ScopedTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.content.size()) + " / " + std::to_string(c.other.size()));
    write_file(dir / "f", c.content);
    write_file(dir / "g", c.other);
    std::string why;
    EXPECT_EQ(c.match, compare_files(dir / "f", dir / "g", why)) << why;
  }
  std::string why;
  EXPECT_EQ(std::nullopt, compare_files(dir / "f", dir / "missing", why));
  EXPECT_NE(std::string::npos, why.find("missing")) << why;
}

TEST(FittingName, ShortensOnlyWhatPassesTheLimitAndAlwaysTheSameWay) {
  std::string wide;  // 240 bytes of three-byte characters
  for (int i = 0; i < 80; ++i) {
    wide += "字";
  }
  EXPECT_EQ("g.pak.打包前备份", fitting_name("", "g.pak", ".打包前备份"));
  EXPECT_EQ(std::string(240, 'n') + ".x", fitting_name("", std::string(240, 'n'), ".x"));
  // Start and end take 1 + 19 bytes, so each of these passes the limit, even the 240 bytes of
  // `wide` (260 in all). With 17 bytes for "~" and the digits, 218 remain for the name, which is
  // no multiple of three: a cut by bytes alone would split a character of `wide`.
  for (const std::string& name : {std::string(250, 'n'), wide, std::string(255, 'n')}) {
    SCOPED_TRACE(name.size());
    const std::string fitted = fitting_name(".", name, ".恢复前的文件");
    EXPECT_LE(fitted.size(), 255u);
    EXPECT_EQ(fitted, fitting_name(".", name, ".恢复前的文件"));
    EXPECT_EQ(".恢复前的文件", fitted.substr(fitted.size() - ".恢复前的文件"sv.size()));
    EXPECT_EQ('.', fitted.front());
    EXPECT_FALSE(find_utf8_fault(fitted)) << "a character was cut";
    // The added "2" lies beyond the cut, so the kept start is the same for both names and only the
    // hash can separate them.
    EXPECT_NE(fitted, fitting_name(".", name + "2", ".恢复前的文件")) << "two names share a shortened form";
  }
  EXPECT_TRUE(is_shortened_name(fitting_name("", std::string(300, 'n'), "")));
  EXPECT_FALSE(is_shortened_name("g.pak"));
  // Sixteen hex digits after "~", but the last is uppercase, and only lowercase ones count.
  EXPECT_FALSE(is_shortened_name("g~0123456789abcdeF"));
}

// Only the tool's own temporaries are taken for leftovers: hidden, with its name. Every
// temporary a write creates, for a name of any length, is recognised as that name's.
TEST(TemporaryNames, OnlyTheToolsOwnAreRecognisedAndLongNamesToo) {
  const struct {
    std::string name;
    // Empty where the name must not be taken for a temporary: no leading dot, five characters
    // instead of six at the end, a "-" among them, or no stem at all.
    std::optional<std::string> stem;
  } cases[] = {
      {".r.txt.rosekit-tmp-Ab12Cd", "r.txt"},
      {".笔记.txt.rosekit-tmp-000000", "笔记.txt"},
      {"r.txt.tmpAb12Cd", std::nullopt},  // the form of earlier versions: maybe the user's
      {"我的笔记.tmp202401", std::nullopt},
      {"r.txt.rosekit-tmp-Ab12Cd", std::nullopt},  // not hidden
      {".r.txt.rosekit-tmp-Ab12C", std::nullopt},
      {".r.txt.rosekit-tmp-Ab12C-", std::nullopt},
      {".rosekit-tmp-Ab12Cd", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.stem, temporary_name_stem(c.name));
  }
  std::string wide;
  for (int i = 0; i < 85; ++i) {
    wide += "字";
  }
  ScopedTempDir dir;
  // 230 bytes still fit whole, as 230 + 20 = 250; both names of 255 bytes need a shortened stem.
  for (const std::string& name : {std::string("g.pak"), std::string(230, 'n'), std::string(255, 'n'), wide}) {
    SCOPED_TRACE(name.size());
    write_file(dir / name, "old");
    std::string seen;
    std::string why;
    ASSERT_TRUE(write_file_streamed(
        dir / name,
        [&](ByteSink& out, std::string&) {
          // Looks from inside the fill because the temporary exists only until the rename. If none
          // were found, `seen` would stay empty, yield no stem and fail the comparison below.
          for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().filename() != name) {
              seen = entry.path().filename();
            }
          }
          out.append("new");
          return true;
        },
        why))
        << why;
    EXPECT_LE(seen.size(), 255u);
    // Ties the two directions together: the stem worked out from the file's name must be the one
    // read back from the temporary's name, also when it is shortened.
    EXPECT_EQ(std::optional<std::string_view>(temporary_stem_for(name)), temporary_name_stem(seen)) << seen;
    fs::remove(dir / name);
  }
}

TEST(SyncFolder, SyncsAFolderAndGoesOnWhereTheStorageRefuses) {
  ScopedTempDir dir;
  std::string why;
  EXPECT_TRUE(sync_folder(dir.path(), why)) << why;
  EXPECT_FALSE(sync_folder(dir / "missing", why));
  EXPECT_NE(std::string::npos, why.find("missing")) << why;
  // Mounted only after the checks on an ordinary folder, so these run even where the rest is
  // skipped.
  SharedStorageMount storage(dir / "shared");
  if (!storage.mounted()) {
    GTEST_SKIP() << storage.why_not();
  }
  EXPECT_TRUE(sync_folder(dir / "shared", why)) << why;
}

namespace {

// Equal numbers mean one file only within the same file system. A failed stat gives 0, so two
// missing files would look equal; the callers read the content of the names as well.
std::uint64_t inode_of(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

// Counts hidden names too and does not descend into folders.
std::size_t entries_in(const std::string& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}  // namespace

// A scratch copy's second name is the same file where the folder links files; a rewrite
// replaces both names with one new file and leaves the file they shared as it was.
TEST(ScratchFiles, SecondNameIsALinkAndARewriteReplacesBoth) {
  ScopedTempDir dir;
  write_file(dir / "unpacked", "table v1");
  std::string why;
  FileDigest read;
  // The empty braces stand for no callback; they are there to reach the last parameter.
  ASSERT_TRUE(copy_file_with_metadata(dir / "unpacked", dir / "at_path", why, &read, {}, Durability::WHOLE)) << why;
  ASSERT_TRUE(link_or_copy_whole(dir / "at_path", dir / "flat", why)) << why;
  EXPECT_EQ(8u, read.size);
  EXPECT_EQ(inode_of(dir / "at_path"), inode_of(dir / "flat"));
  // Kept to show later that the rewrite made a new file. The number cannot be reused meanwhile,
  // because "stale", linked below, keeps the first file alive.
  const std::uint64_t copied = inode_of(dir / "at_path");
  // A file already at the second name gives way to the link.
  write_file(dir / "stale", "stale");
  // From here at_path, flat and stale are three names of one file. Only the first two are
  // rewritten, so stale shows whether anything was written into the shared file.
  ASSERT_TRUE(link_or_copy_whole(dir / "at_path", dir / "stale", why)) << why;
  EXPECT_EQ("table v1", read_file(dir / "stale"));

  ASSERT_TRUE(write_scratch_file_streamed(dir / "at_path", dir / "flat",
                                          [](ByteSink& out, std::string&) {
                                            out.append("table v2");
                                            return true;
                                          },
                                          why))
      << why;
  EXPECT_EQ("table v2", read_file(dir / "at_path"));
  EXPECT_EQ("table v2", read_file(dir / "flat"));
  EXPECT_EQ(inode_of(dir / "at_path"), inode_of(dir / "flat"));
  EXPECT_NE(copied, inode_of(dir / "at_path"));
  EXPECT_EQ("table v1", read_file(dir / "stale"));  // the first copy, under its other name, unchanged
  EXPECT_EQ("table v1", read_file(dir / "unpacked"));
  EXPECT_EQ(4u, entries_in(dir.path()));  // no temporary left
}

// A fill that gives up, or a second name that cannot be placed, leaves both names as they
// were and no temporary behind.
TEST(ScratchFiles, AFailedRewriteLeavesBothNamesAsTheyWere) {
  ScopedTempDir dir;
  write_file(dir / "at_path", "old");
  write_file(dir / "flat", "old flat");
  fs::create_directory(dir / "folder");
  // The first case fails in the fill, the other two only when the second name is placed. As that
  // happens before `path` is replaced, at_path must still read "old" in all three.
  const struct {
    std::string also_to;
    bool fill_succeeds;
  } cases[] = {
      {dir / "flat", false},
      {dir / "missing/flat", true},  // its folder is missing: neither a link nor a copy can be placed
      {dir / "folder", true},        // a folder cannot be replaced by a file
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(write_scratch_file_streamed(dir / "at_path", c.also_to,
                                             [&](ByteSink& out, std::string& fill_why) {
                                               out.append("new");
                                               fill_why = "given up";
                                               return c.fill_succeeds;
                                             },
                                             why))
        << c.also_to;
    EXPECT_FALSE(why.empty()) << c.also_to;
    EXPECT_EQ("old", read_file(dir / "at_path")) << c.also_to;
    EXPECT_EQ("old flat", read_file(dir / "flat")) << c.also_to;
    // at_path, flat and folder: no temporary remains, and the missing folder was not created.
    EXPECT_EQ(3u, entries_in(dir.path())) << c.also_to;
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
  }
}

// Where links cannot be made (shared storage on a phone refuses them; a mount is another
// file system, which refuses them too), the second name gets a copy, and a rewrite still
// gives both names the new content.
TEST(ScratchFiles, WhereNoLinkCanBeMadeTheSecondNameGetsACopy) {
  ScopedTempDir dir;
  write_file(dir / "unpacked", "table v1");
  SharedStorageMount storage(dir / "shared");
  if (!storage.mounted()) {
    GTEST_SKIP() << storage.why_not();
  }
  std::string why;
  // Confirms the premise that a link across the two file systems is refused; otherwise the calls
  // below would never reach the copy.
  ASSERT_NE(0, ::link((dir / "unpacked").c_str(), (dir / "shared/probe").c_str()));
  ASSERT_TRUE(link_or_copy_whole(dir / "unpacked", dir / "shared/at_path", why)) << why;
  EXPECT_EQ("table v1", read_file(dir / "shared/at_path"));
  // The two names lie on different file systems, so the second can only be a copy. The content
  // must still be the same under both.
  ASSERT_TRUE(write_scratch_file_streamed(dir / "unpacked", dir / "shared/flat",
                                          [](ByteSink& out, std::string&) {
                                            out.append("table v2");
                                            return true;
                                          },
                                          why))
      << why;
  EXPECT_EQ("table v2", read_file(dir / "unpacked"));
  EXPECT_EQ("table v2", read_file(dir / "shared/flat"));
  EXPECT_EQ("table v1", read_file(dir / "shared/at_path"));
  // at_path and flat; neither the probe nor a temporary is there.
  EXPECT_EQ(2u, entries_in(dir / "shared"));
  // Both names on the storage: whether it links them or not, both get the new content.
  ASSERT_TRUE(link_or_copy_whole(dir / "shared/at_path", dir / "shared/flat", why)) << why;
  ASSERT_TRUE(write_scratch_file_streamed(dir / "shared/at_path", dir / "shared/flat",
                                          [](ByteSink& out, std::string&) {
                                            out.append("table v3");
                                            return true;
                                          },
                                          why))
      << why;
  EXPECT_EQ("table v3", read_file(dir / "shared/at_path"));
  EXPECT_EQ("table v3", read_file(dir / "shared/flat"));
  EXPECT_EQ(2u, entries_in(dir / "shared"));
}

// A large copy gives the same bytes, digest and times as the source, window by window, and
// tells its progress up to the whole size; on shared storage as well.
TEST(CopyLargeFile, CopiesEverySizeWithItsDigestAndProgress) {
  ScopedTempDir dir;
  SharedStorageMount storage(dir / "shared");
  const bool shared = storage.mounted();
  // Empty, a single byte, one byte more than 4096, and 12345 bytes more than 32 MiB, so that the
  // last copy takes a second, partial window.
  const std::size_t sizes[] = {0, 1, 4097, (32u << 20) + 12345};
  for (const std::size_t size : sizes) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      // Spreads the index over the byte values (byte 0 is 0, byte 1 is 187), so that neighbouring
      // bytes differ and content shifted by a byte would show.
      bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    write_file(dir / "pak", bytes);
    const timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    ::utimensat(AT_FDCWD, (dir / "pak").c_str(), times, 0);
    // Each destination still holds the copy of the previous, smaller size, so every round but the
    // first also replaces a file.
    for (const std::string& to : {dir / "copy", dir / "shared/copy"}) {
      // Without the mount only this destination is left out; the ordinary folder is still tested.
      if (!shared && to == dir / "shared/copy") {
        continue;
      }
      SCOPED_TRACE(std::to_string(size) + " bytes to " + to);
      std::string why;
      FileDigest read;
      std::optional<FileDigest> named;
      std::vector<std::uint64_t> progress;
      ASSERT_TRUE(copy_large_file(dir / "pak", to, why, &read, [&](const FileDigest& d) { named = d; },
                                  [&](std::uint64_t done, std::uint64_t total) {
                                    EXPECT_EQ(size, total);
                                    progress.push_back(done);
                                  }))
          << why;
      EXPECT_TRUE(read_file(to) == bytes);
      EXPECT_EQ(digest_of_file(dir / "pak", why), std::optional<FileDigest>(read));
      EXPECT_EQ(std::optional<FileDigest>(read), named);
      EXPECT_EQ(size, read.size);
      // One call per window: none for the empty file, one for 1 and 4097 bytes, two for 32 MiB +
      // 12345. The counts are running totals, so the last must equal the size.
      EXPECT_EQ(size == 0 ? 0u : size > (32u << 20) ? 2u : 1u, progress.size());
      if (!progress.empty()) {
        EXPECT_EQ(size, progress.back());
      }
      struct stat info {};
      ::stat(to.c_str(), &info);
      EXPECT_EQ(1200000000, info.st_mtim.tv_sec);
    }
  }
}

// A copy that fails leaves no temporary and nothing at the destination.
TEST(CopyLargeFile, AFailedCopyLeavesNothing) {
  ScopedTempDir dir;
  write_file(dir / "pak", std::string(100000, 'p'));
  std::string why;
  EXPECT_FALSE(copy_large_file(dir / "missing", dir / "copy", why));
  EXPECT_EQ(describe_errno(ENOENT, dir / "missing"), why);
  // A folder now holds the destination name. A file cannot be renamed over it, so this copy fails
  // at its last step, with the content already written.
  fs::create_directory(dir / "copy");
  EXPECT_FALSE(copy_large_file(dir / "pak", dir / "copy", why));
  EXPECT_TRUE(fs::is_directory(dir / "copy"));
  const auto result = run_in_child([&] {
    // The soft limit is the one enforced: of the 100000 bytes only the first 50000 can be written.
    // Nothing is written between this call and the one that ignores the signal, so their order
    // does not matter here.
    struct rlimit limit = {50000, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_IGN);
    std::string child_why;
    return copy_large_file(dir / "pak", dir / "small", child_why) ? 1 : 0;
  });
  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ(2, std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()))
      << "pak, copy (a folder) and no other";
}
