#include "rules/duplicate_check.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "console/unicode_text.h"
#include "console/errors.h"
#include "console/messages.h"
#include "tests/test_util.h"
#include "workspace/file_io.h"
#include "workspace/folders.h"

namespace fs = std::filesystem;

namespace {

const std::string HEADER = pink_line("检测配置文件中的重复值...");
const std::string NO_DUPLICATES = success_line("配置文件中没有发现重复的值");
const std::string MENU = pink_line("是否删除重复的配置行？") + pink_line("1. 删除重复行") +
                         pink_line("2. 保留所有行（不推荐）") + pink_line("3. 取消操作");
// Has no line break at its end, so in the expected output whatever is printed after the answer
// follows it directly.
const std::string PROMPT = "\x1b[1;95m请选择 (1-3): \x1b[0m";
const std::string INVALID = error_line("无效选择，请输入 1, 2 或 3");
// The menu's own prefix followed by the text of the EndOfInput exception; it is printed only when
// input is not a terminal, since at a terminal the exception leaves the menu.
const std::string END_OF_INPUT = error_line("输入错误: 读取输入时遇到输入结束 (EOF)");
const std::string KEEP = pink_line("保留所有重复行，继续处理");
const std::string CANCEL = pink_line("用户取消操作");

// A duplicate as the check reports it.
struct Duplicate {
  int line_num;
  std::string new_val;
  // The line as the listing shows it, without the whitespace around it: "\t1 2  " is listed as "1
  // 2".
  std::string stripped;
  int first_line;  // the line whose new value it repeats
};

// Everything printed up to the first prompt when `duplicates` are found.
std::string report_of(const std::vector<Duplicate>& duplicates) {
  std::string out = HEADER;
  // Two loops, because the checker prints in two rounds: one message for each duplicate while it
  // scans, then, once the scan is complete, the listing with the line that gave the value first.
  for (const Duplicate& d : duplicates) {
    out += error_line("第 " + std::to_string(d.line_num) + " 行发现重复的新值: " + d.new_val);
  }
  out += pink_line("发现以下重复的配置行:");
  for (const Duplicate& d : duplicates) {
    out += error_line("  第 " + std::to_string(d.line_num) + " 行 (新值同第 " + std::to_string(d.first_line) +
                      " 行): " + d.stripped);
  }
  return out + MENU;
}

// What a successful removal prints after the prompt. It fits only runs whose backup took the plain
// ".backup" name; cases with a numbered or reused backup spell out their lines themselves.
std::string removal_of(std::string_view file_name, std::size_t count) {
  return success_line("已创建备份文件: " + std::string(file_name) + ".backup") +
         success_line("已删除 " + std::to_string(count) + " 个重复配置") + success_line("配置文件已更新");
}

struct CheckRun {
  // Empty when the check told its caller to stop: after a cancel, or when the file changed while
  // the menu waited. Failures such as an unreadable file still give the path.
  std::optional<std::string> result;
  std::string output;
};

// Runs the check once with `answers` as all of standard input. With `terminal` false, answers that
// run out cancel the menu instead of throwing, so a case with too few of them still ends.
CheckRun run_check(const std::string& path, std::string answers, bool terminal = false,
                   FileWriter writer = write_file_streamed) {
  // Both objects must live through the call, and the output is taken in the return statement,
  // before they are destroyed.
  CinFeed feed(std::move(answers));
  CoutCapture capture;
  auto result = check_and_remove_duplicate_configs(path, terminal, writer);
  return {std::move(result), capture.text()};
}

// The names in `folder`.
std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Standard input that ends once between each two of its parts, as a terminal does
// when the end-of-input key is pressed and the user types on.
class InputWithEndKeys : public std::streambuf {
 public:
  explicit InputWithEndKeys(std::vector<std::string> parts) : parts_(std::move(parts)) { load(0); }

 protected:
  // Alternates between an end of input and the next part. With the parts "x\n", "" and "1\n", a
  // reader gets "x\n", then an end, then a second end because the middle part is empty, and then
  // "1\n". After the last part every read reports the end.
  int_type underflow() override {
    if (gptr() < egptr()) {
      return traits_type::to_int_type(*gptr());
    }
    if (index_ + 1 >= parts_.size()) {
      return traits_type::eof();
    }
    // The first read past a part reports the end and only notes that it did; the read after that
    // moves on to the next part.
    if (!at_end_key_) {
      at_end_key_ = true;
      return traits_type::eof();
    }
    at_end_key_ = false;
    load(index_ + 1);
    // Calls itself because the part just loaded may be empty, in which case this read has to
    // report an end as well.
    return underflow();
  }

 private:
  void load(std::size_t index) {
    index_ = index;
    // The get area points into the string held in `parts_`, so that vector must not change while
    // the buffer is in use.
    char* begin = parts_[index].data();
    setg(begin, begin, begin + parts_[index].size());
  }

  std::vector<std::string> parts_;
  std::size_t index_ = 0;
  bool at_end_key_ = false;
};

// Standard input that runs `action` when it is first read, then gives `answers`: what
// happens while the tool waits at its prompt.
class InputAfter : public std::streambuf {
 public:
  InputAfter(std::function<void()> action, std::string answers)
      : action_(std::move(action)), answers_(std::move(answers)) {}

 protected:
  int_type underflow() override {
    if (action_) {
      // The action is taken out of `action_` before it runs, so later reads find it empty and the
      // file is edited only once. No get area is set until then, which is why the very first read
      // arrives here.
      std::exchange(action_, nullptr)();
      setg(answers_.data(), answers_.data(), answers_.data() + answers_.size());
    }
    return gptr() < egptr() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
  }

 private:
  std::function<void()> action_;
  std::string answers_;
};

// Rewrites with a file size limit of a few bytes, so that the write itself fails.
bool write_with_tiny_size_limit(const std::string& path,
                                const std::function<bool(ByteSink& out, std::string& why)>& fill,
                                std::string& why) {
  // The limit holds for the whole process, not for one file, so it is in force only around the
  // write. The backup is made before the writer is called and is not affected.
  rlimit old_limit{};
  EXPECT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &old_limit));
  rlimit tiny = old_limit;
  // Only the soft limit is lowered; a process may raise that again up to its hard limit without
  // privileges. The rewrite of the worked example has 30 bytes, well over 4.
  tiny.rlim_cur = 4;
  // Set before the limit and put back after it, because the default action of SIGXFSZ ends the
  // process.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);  // report EFBIG instead of ending
  EXPECT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &tiny));
  const bool ok = write_file_streamed(path, fill, why);
  EXPECT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &old_limit));
  std::signal(SIGXFSZ, old_handler);
  return ok;
}

// The first `count` characters of well-formed `text`.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < count && end < text.size(); ++i) {
    // Moves `end` past one whole character, so the cut never falls inside a multi-byte one. A text
    // with fewer than `count` characters comes back whole.
    next_code_point(text, end);
  }
  return std::string(text.substr(0, end));
}

// A line longer than the buffers that the rule file is read through.
const std::string LONG = [] {
  std::string text;
  while (text.size() < 300000) {
    // Each piece carries the length reached so far ("注释 x 0", then "注释 x 10"), so no two pieces
    // are alike and a stretch copied twice, skipped or misplaced would show in a comparison.
    text += "注释 x " + std::to_string(text.size());
  }
  return text;
}();

const std::string WORKED_EXAMPLE =
    "# swaps\n"
    "[101, 202],\n"
    "303 202\n"
    "\n"
    "404,0505\n"
    "[606, 505]\n";

const std::vector<Duplicate> WORKED_EXAMPLE_DUPLICATES = {{3, "202", "303 202", 2}, {6, "505", "[606, 505]", 5}};

}  // namespace

TEST(CheckAndRemoveDuplicateConfigs, WorkedExample) {
  ScopedTempDir dir;
  const std::string path = dir / "rules.txt";
  write_file(path, WORKED_EXAMPLE);
  const CheckRun run = run_check(path, "1\n");
  EXPECT_EQ(path, run.result);
  EXPECT_EQ(report_of(WORKED_EXAMPLE_DUPLICATES) + PROMPT + removal_of("rules.txt", 2), run.output);
  // The comment and the blank line come first, then the remaining rules in their old order. Kept
  // lines are copied as they were written: 0505 is not turned into 505.
  EXPECT_EQ("# swaps\n\n[101, 202],\n404,0505\n", read_file(path));
  EXPECT_EQ(WORKED_EXAMPLE, read_file(path + ".backup"));
  EXPECT_EQ((std::set<std::string>{"rules.txt", "rules.txt.backup"}), entries(dir.path()));
}

TEST(CheckAndRemoveDuplicateConfigs, FileWithoutDuplicatesIsLeftAlone) {
  const std::string_view files[] = {
      "",
      "[1, 5]\n[1, 6]\n",
      "[1, 5]\r\n[5, 9]\r\nbad line\r\n# note\r\n",
      "1 2\r3 4\r\n\n[ 5, 2]\n5 ,2",  // the malformed lines give no new value
  };
  for (std::string_view file : files) {
    SCOPED_TRACE(testing::PrintToString(std::string(file)));
    ScopedTempDir dir;
    const std::string path = dir / "rules.py";
    write_file(path, file);
    // No answers are given: if the menu came up, its prompt and the end of input would appear in
    // the output.
    const CheckRun run = run_check(path, "");
    EXPECT_EQ(path, run.result);
    EXPECT_EQ(HEADER + NO_DUPLICATES, run.output);
    // Compared byte for byte, so the CR LF and lone CR breaks must still be there: breaks are
    // changed only by a rewrite.
    EXPECT_EQ(file, read_file(path));
    EXPECT_EQ(std::set<std::string>{"rules.py"}, entries(dir.path()));
  }
}

// Answers 1 for each file and checks the listing, the rewrite and the backup. The cases cover what
// makes two values equal, the order of the rewritten lines, their line breaks, the byte-order mark
// and lines longer than the copy buffer.
TEST(CheckAndRemoveDuplicateConfigs, RemovalCases) {
  const struct {
    std::string_view name;
    std::string file;
    std::vector<Duplicate> duplicates;
    // Other lines first, then the kept rules, each break written as LF. In "1 2\n3 2\n# end" the
    // last line has no break but moves to the front, so one is added before "1 2". In "# c\n1 2\n3
    // 2\n4 5" the unbroken line stays last and gains none. For the long duplicate, the listing
    // shows 200 characters, "3 2 " and 196 of LONG, then the line's full size in bytes.
    std::string after;
  } cases[] = {
      {"equal by value", "[1, 007]\n[2, 7]\n", {{2, "7", "[2, 7]", 1}}, "[1, 007]\n"},
      {"old values ignored", "[1, 5]\n[1, 6]\n[3, 5]\n", {{3, "5", "[3, 5]", 1}}, "[1, 5]\n[1, 6]\n"},
      {"three alike", "1 5\n2 5\n3,5\n", {{2, "5", "2 5", 1}, {3, "5", "3,5", 1}}, "1 5\n"},
      {"shapes differ", "[1, 2]\n\t1 2  \n", {{2, "2", "1 2", 1}}, "[1, 2]\n"},
      {"long values", "1 123456789012345678901234\n2 000123456789012345678901234\n",
       {{2, "123456789012345678901234", "2 000123456789012345678901234", 1}}, "1 123456789012345678901234\n"},
      {"fullwidth", "1 \xEF\xBC\x97\n2 7\n", {{2, "7", "2 7", 1}}, "1 \xEF\xBC\x97\n"},
      {"other lines first, CR LF becomes LF", "[1, 2]\r\n# c\r\n3 2\r\n\r\n  4 5 \r\nbad\r",
       {{3, "2", "3 2", 1}}, "# c\n\nbad\n[1, 2]\n  4 5 \n"},
      {"lone CR", "# a\r1 2\r3 2\r", {{3, "2", "3 2", 2}}, "# a\n1 2\n"},
      {"last line without break moves up", "1 2\n3 2\n# end", {{2, "2", "3 2", 1}}, "# end\n1 2\n"},
      {"malformed last line moves up", "x\n1 2\n3 2\ny", {{3, "2", "3 2", 2}}, "x\ny\n1 2\n"},
      {"last rule keeps its missing break", "# c\n1 2\n3 2\n4 5", {{3, "2", "3 2", 2}}, "# c\n1 2\n4 5"},
      {"duplicate is the last line", "1 2\n3 2", {{2, "2", "3 2", 1}}, "1 2\n"},
      // A byte-order mark is no part of line 1, whose rule counts; the mark stays first.
      {"byte-order mark, line 1 a rule", "\xEF\xBB\xBF[1, 2]\n# c\n[3, 2]\n", {{3, "2", "[3, 2]", 1}},
       "\xEF\xBB\xBF# c\n[1, 2]\n"},
      {"byte-order mark, line 1 a comment", "\xEF\xBB\xBF# c\n1 2\n3 2", {{3, "2", "3 2", 2}},
       "\xEF\xBB\xBF# c\n1 2\n"},
      // Lines longer than every buffer are copied whole; a long duplicate is listed cut.
      {"long lines", "1 2 " + LONG + "\r\n" + LONG + "\r\n3 2 " + LONG,
       {{3, "2", "3 2 " + first_characters(LONG, 196) + "…（共 " + std::to_string(LONG.size() + 4) + " 字节）", 1}},
       LONG + "\n1 2 " + LONG + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const std::string path = dir / "r.txt";
    write_file(path, c.file);
    const CheckRun run = run_check(path, "1\n");
    EXPECT_EQ(path, run.result);
    EXPECT_EQ(report_of(c.duplicates) + PROMPT + removal_of("r.txt", c.duplicates.size()), run.output);
    EXPECT_EQ(c.after, read_file(path));
    // The backup keeps the original bytes, with CR breaks, byte-order mark and duplicates,
    // whatever the rewrite changed.
    EXPECT_EQ(c.file, read_file(path + ".backup"));
  }
}

// Whitespace around an answer is dropped, the ideographic space included, but what remains must be
// exactly 1, 2 or 3. "01", "1.", an empty line and a fullwidth 1 are refused, although rule lines
// do accept fullwidth digits. A refused or undecodable answer brings the prompt back without the
// listing.
TEST(CheckAndRemoveDuplicateConfigs, MenuAnswers) {
  const struct {
    std::string answers;
    // Everything printed from the first prompt on; what comes before it is the same in each case.
    std::string after_menu;
    bool returns_path;
    bool rewrites;
  } cases[] = {
      {" 1 \n", PROMPT + removal_of("rules.txt", 2), true, true},
      {"\xE3\x80\x80" "1\t\r\n", PROMPT + removal_of("rules.txt", 2), true, true},
      {"2\n", PROMPT + KEEP, true, false},
      {"3\n", PROMPT + CANCEL, false, false},
      {"\xEF\xBC\x91\n1.\n\n01\n4\n 3 \n", PROMPT + INVALID + PROMPT + INVALID + PROMPT + INVALID + PROMPT +
                                          INVALID + PROMPT + INVALID + PROMPT + CANCEL,
       false, false},
      {"\xFF\n2\n",
       PROMPT + error_line("输入错误: invalid UTF-8: byte 0xFF at position 0 (invalid start byte)") + PROMPT + KEEP,
       true, false},
      {"", PROMPT + END_OF_INPUT + CANCEL, false, false},
      {"x\n", PROMPT + INVALID + PROMPT + END_OF_INPUT + CANCEL, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.answers));
    ScopedTempDir dir;
    const std::string path = dir / "rules.txt";
    write_file(path, WORKED_EXAMPLE);
    const CheckRun run = run_check(path, c.answers);
    EXPECT_EQ(c.returns_path, run.result.has_value());
    if (run.result) {
      EXPECT_EQ(path, *run.result);
    }
    EXPECT_EQ(report_of(WORKED_EXAMPLE_DUPLICATES) + c.after_menu, run.output);
    // The rewrite and the backup go together: neither may appear unless the answer was 1.
    EXPECT_EQ(c.rewrites, read_file(path) != WORKED_EXAMPLE);
    EXPECT_EQ(c.rewrites, fs::exists(path + ".backup"));
  }
}

// Ctrl-D at a terminal ends the run as Ctrl-C does: the menu does not ask again, and the
// rule file is left as it was.
TEST(CheckAndRemoveDuplicateConfigs, EndOfInputAtTerminalEndsTheRun) {
  ScopedTempDir dir;
  const std::string path = dir / "rules.txt";
  write_file(path, WORKED_EXAMPLE);
  // The "1\n" after the ends is bait: a menu that went on reading past them would remove the lines
  // and leave a backup, which the checks below would notice.
  InputWithEndKeys input({"x\n", "", "1\n"});
  std::streambuf* const old = std::cin.rdbuf(&input);
  CoutCapture capture;
  EXPECT_THROW(check_and_remove_duplicate_configs(path, true), EndOfInput);
  // `input` is a local object, so std::cin must get its own buffer back before the test returns.
  std::cin.rdbuf(old);
  std::cin.clear();
  end_open_line();
  EXPECT_EQ(report_of(WORKED_EXAMPLE_DUPLICATES) + PROMPT + INVALID + PROMPT, capture.text());
  EXPECT_EQ(WORKED_EXAMPLE, read_file(path));
  EXPECT_FALSE(fs::exists(path + ".backup"));
}

TEST(CheckAndRemoveDuplicateConfigs, UnreadableRuleFileIsReportedAndKept) {
  ScopedTempDir dir;
  const std::string bad_bytes = dir / "bad.txt";
  write_file(bad_bytes, "1 2\n3 2\n\xED\xA0\x80\n");
  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {dir / "missing.txt", describe_errno(ENOENT, dir / "missing.txt")},
      {dir.path(), describe_errno(EISDIR, dir.path())},
      {bad_bytes, "invalid UTF-8: byte 0xED at position 8 (surrogate): '" + bad_bytes + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const CheckRun run = run_check(c.path, "1\n");
    // The path comes back even though the file could not be read; an empty result would tell the
    // caller that the user cancelled.
    EXPECT_EQ(c.path, run.result);
    EXPECT_EQ(HEADER + error_line("检测重复配置时出错: " + c.why), run.output);
  }
  EXPECT_EQ("1 2\n3 2\n\xED\xA0\x80\n", read_file(bad_bytes));
  EXPECT_EQ(std::set<std::string>{"bad.txt"}, entries(dir.path()));
}

TEST(CheckAndRemoveDuplicateConfigs, FailedBackupLeavesRuleFileUntouched) {
  ScopedTempDir dir;
  // File names on the usual Linux file systems may have 255 bytes: 250 fit, but 257 with ".backup"
  // do not. Looking the backup name up then fails with ENAMETOOLONG rather than ENOENT, so the
  // name does not pass for a free one.
  const std::string name = std::string(246, 'r') + ".txt";  // 250 bytes: no room for ".backup"
  const std::string path = dir / name;
  write_file(path, WORKED_EXAMPLE);
  const CheckRun run = run_check(path, "1\n");
  EXPECT_EQ(path, run.result);
  EXPECT_EQ(report_of(WORKED_EXAMPLE_DUPLICATES) + PROMPT +
                error_line("检测重复配置时出错: " + describe_errno(ENAMETOOLONG, path + ".backup")),
            run.output);
  // The backup comes before the rewrite, so when it fails the duplicates stay where they are.
  EXPECT_EQ(WORKED_EXAMPLE, read_file(path));
  EXPECT_EQ((std::set<std::string>{name}), entries(dir.path()));
}

// Every earlier backup stays: one that differs, a folder or a link in the backup's place
// send the new backup to the first free numbered name, and the line names it; one that
// holds the same bytes is kept and not written again.
TEST(CheckAndRemoveDuplicateConfigs, EarlierBackupsAreNeverLost) {
  const struct {
    std::string name;
    // Gets the rule file's path and sets up what already stands beside it, before the check runs.
    std::function<void(const std::string& path)> before;
    // Left empty where there is no older content to compare: for a backup with the same bytes, the
    // check of `backup` below covers it.
    std::map<std::string, std::string> earlier;  // by name, what must still be there after
    // The name that must hold the original rules afterwards. Numbering starts at 2, so with
    // ".backup" and ".2.backup" taken by other content the next one is ".3.backup".
    std::string backup;
    std::string line;
  } cases[] = {
      {"none", [](const std::string&) {}, {}, "rules.txt.backup", "已创建备份文件: rules.txt.backup"},
      {"the same bytes", [](const std::string& path) { write_file(path + ".backup", WORKED_EXAMPLE); }, {},
       "rules.txt.backup", "已有相同的备份文件: rules.txt.backup"},
      {"the original rules of an earlier removal",
       [](const std::string& path) { write_file(path + ".backup", "the original rules\n"); },
       {{"rules.txt.backup", "the original rules\n"}}, "rules.txt.2.backup", "已创建备份文件: rules.txt.2.backup"},
      {"two earlier ones",
       [](const std::string& path) {
         write_file(path + ".backup", "first\n");
         write_file(path + ".2.backup", "second\n");
       },
       {{"rules.txt.backup", "first\n"}, {"rules.txt.2.backup", "second\n"}}, "rules.txt.3.backup",
       "已创建备份文件: rules.txt.3.backup"},
      {"a folder", [](const std::string& path) { fs::create_directory(path + ".backup"); }, {}, "rules.txt.2.backup",
       "已创建备份文件: rules.txt.2.backup"},
      {"a link to the user's file",
       [](const std::string& path) {
         write_file(path + ".mine", "the user's file\n");
         // The name is examined without following the link, so it counts as taken and not as a
         // regular file. The content behind the link must come through unchanged.
         fs::create_symlink(path + ".mine", path + ".backup");
       },
       {{"rules.txt.mine", "the user's file\n"}}, "rules.txt.2.backup", "已创建备份文件: rules.txt.2.backup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const std::string path = dir / "rules.txt";
    write_file(path, WORKED_EXAMPLE);
    c.before(path);
    const CheckRun run = run_check(path, "1\n");
    EXPECT_EQ(report_of(WORKED_EXAMPLE_DUPLICATES) + PROMPT + success_line(c.line) +
                  success_line("已删除 2 个重复配置") + success_line("配置文件已更新"),
              run.output);
    EXPECT_EQ("# swaps\n\n[101, 202],\n404,0505\n", read_file(path));
    EXPECT_EQ(WORKED_EXAMPLE, read_file(dir / c.backup));
    for (const auto& [name, bytes] : c.earlier) {
      EXPECT_EQ(bytes, read_file(dir / name)) << name;
    }
  }
}

TEST(CheckAndRemoveDuplicateConfigs, FailedRewriteKeepsPreviousContent) {
  ScopedTempDir dir;
  const std::string path = dir / "rules.txt";
  write_file(path, WORKED_EXAMPLE);
  const CheckRun run = run_check(path, "1\n", false, write_with_tiny_size_limit);
  EXPECT_EQ(path, run.result);
  // The backup is reported before the error, because it was complete when the rewrite began. It
  // stays in place after the failure.
  EXPECT_EQ(report_of(WORKED_EXAMPLE_DUPLICATES) + PROMPT + success_line("已创建备份文件: rules.txt.backup") +
                error_line("检测重复配置时出错: " + describe_errno(EFBIG, path)),
            run.output);
  EXPECT_EQ(WORKED_EXAMPLE, read_file(path));
  EXPECT_EQ(WORKED_EXAMPLE, read_file(path + ".backup"));
  // Nothing but the two files may remain: a temporary file left by the failed write would show up
  // here.
  EXPECT_EQ((std::set<std::string>{"rules.txt", "rules.txt.backup"}), entries(dir.path()));
}

namespace {

// The rewrite reads the file again: a file edited after the backup (here: just before the
// rewrite starts) is left as the edit made it.
bool edit_then_write(const std::string& path,
                     const std::function<bool(ByteSink& out, std::string& why)>& fill,
                     std::string& why) {
  // Runs after the check has compared digests and made the backup, so only the rewrite's own
  // comparison with the first scan can notice the added line.
  write_file(path, read_file(path) + "1 9\n");
  return write_file_streamed(path, fill, why);
}

}  // namespace

TEST(CheckAndRemoveDuplicateConfigs, FileChangedBeforeTheRewriteIsLeftAsEdited) {
  ScopedTempDir dir;
  const std::string path = dir / "rules.txt";
  write_file(path, WORKED_EXAMPLE);
  const CheckRun run = run_check(path, "1\n", false, edit_then_write);
  // The path is returned here, unlike for an edit made while the menu waits: a change found during
  // the rewrite is handled as a failed write, not as a cancel.
  EXPECT_EQ(path, run.result);
  EXPECT_EQ(report_of(WORKED_EXAMPLE_DUPLICATES) + PROMPT + success_line("已创建备份文件: rules.txt.backup") +
                error_line("检测重复配置时出错: 配置文件在删除重复行时被修改，未删除任何行"),
            run.output);
  EXPECT_EQ(WORKED_EXAMPLE + "1 9\n", read_file(path));
  // The backup was copied before the edit, so it lacks the added "1 9".
  EXPECT_EQ(WORKED_EXAMPLE, read_file(path + ".backup"));
  EXPECT_EQ((std::set<std::string>{"rules.txt", "rules.txt.backup"}), entries(dir.path()));
}

TEST(CheckAndRemoveDuplicateConfigs, KeepsPermissionBitsAndBackupKeepsTimes) {
  ScopedTempDir dir;
  const std::string path = dir / "rules.txt";
  write_file(path, WORKED_EXAMPLE);
  // Set with chmod after the file exists, because the umask could take bits away from a mode given
  // at creation.
  ASSERT_EQ(0, ::chmod(path.c_str(), 0640));
  // The check reads the file before copying it. An access time ahead of the clock is one
  // that a read leaves alone under the usual relatime and noatime mounts.
  const timespec times[2] = {{std::time(nullptr) + 3600, 123456789}, {1200000000, 987654321}};
  // The first entry is the access time and the second the modification time. Both have nanoseconds
  // other than zero, so a copy that kept only whole seconds would fail the checks below.
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));

  const CheckRun run = run_check(path, "1\n");
  EXPECT_EQ(path, run.result);

  struct stat rule_file {};
  struct stat backup {};
  ASSERT_EQ(0, ::stat(path.c_str(), &rule_file));
  ASSERT_EQ(0, ::stat((path + ".backup").c_str(), &backup));
  // The mask drops the file type and leaves the permission, set-id and sticky bits. Only the
  // backup's times are checked, since the rewrite gives the rule file a new modification time.
  EXPECT_EQ(0640u, rule_file.st_mode & 07777);
  EXPECT_EQ(0640u, backup.st_mode & 07777);
  EXPECT_EQ(times[0].tv_sec, backup.st_atim.tv_sec);
  EXPECT_EQ(times[0].tv_nsec, backup.st_atim.tv_nsec);
  EXPECT_EQ(times[1].tv_sec, backup.st_mtim.tv_sec);
  EXPECT_EQ(times[1].tv_nsec, backup.st_mtim.tv_nsec);
}

// The rewrite is made from what was read before the menu; a file edited meanwhile is left
// as the edit made it, without a backup, and the check ends as a cancel does.
TEST(CheckAndRemoveDuplicateConfigs, FileChangedWhileTheMenuWaitsIsNotRewritten) {
  const std::string changed = error_line("配置文件在等待选择时已被修改，未删除任何行");
  const auto writes = [](std::string text) {
    // Keeps its own copy of `text`: the edit runs later, when the parameter of the outer lambda is
    // gone.
    return [text](const std::string& path) { write_file(path, text); };
  };
  // What counts is the content, not the fact of a save: writing the same bytes again still lets
  // the removal go on. The case with one digit changed turns the last 505 into 506 and keeps the
  // length at 49 bytes, so comparing sizes would not notice it. Where the file can no longer be
  // read as a regular file, the error is reported and the path returned.
  const struct {
    std::string name;
    std::function<void(const std::string&)> edit;
    std::string after_prompt;  // "{path}" stands for the rule file's path
    bool returns_path;
    bool rewritten;
  } cases[] = {
      {"a rule added", writes(WORKED_EXAMPLE + "[707, 808]\n"), changed, false, false},
      {"a duplicate removed by hand", writes("# swaps\n[101, 202],\n"), changed, false, false},
      {"one digit changed", writes(WORKED_EXAMPLE.substr(0, 46) + "6]\n"), changed, false, false},
      {"emptied", writes(""), changed, false, false},
      {"made undecodable", writes(WORKED_EXAMPLE + "\xFF\n"), changed, false, false},
      {"saved again unchanged", writes(WORKED_EXAMPLE), removal_of("rules.txt", 2), true, true},
      {"deleted", [](const std::string& path) { fs::remove(path); },
       error_line("检测重复配置时出错: [Errno 2] No such file or directory: '{path}'"), true, false},
      {"replaced by a FIFO",
       [](const std::string& path) {
         fs::remove(path);
         ::mkfifo(path.c_str(), 0644);
       },
       error_line("检测重复配置时出错: 不是普通文件: '{path}'"), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const std::string path = dir / "rules.txt";
    write_file(path, WORKED_EXAMPLE);
    std::string edited;
    // The first read of standard input comes from the menu, so the edit falls between the scan and
    // the comparison of digests that follows the answer.
    InputAfter input(
        [&] {
          c.edit(path);
          // A FIFO is passed over, as opening one to read can wait for a writer that never comes;
          // a deleted file has nothing to read.
          if (fs::is_regular_file(path)) {
            edited = read_file(path);
          }
        },
        "1\n");
    std::streambuf* const old = std::cin.rdbuf(&input);
    CoutCapture capture;
    const auto result = check_and_remove_duplicate_configs(path, false);
    std::cin.rdbuf(old);
    std::cin.clear();
    std::string after_prompt = c.after_prompt;
    // The path is known only once this round's temporary folder exists, so it is filled in here; 6
    // is the length of "{path}".
    if (const auto at = after_prompt.find("{path}"); at != std::string::npos) {
      after_prompt.replace(at, 6, path);
    }
    EXPECT_EQ(report_of(WORKED_EXAMPLE_DUPLICATES) + PROMPT + after_prompt, capture.text());
    EXPECT_EQ(c.returns_path, result.has_value());
    // The digest is compared before the backup is made, so a refused removal must leave no backup
    // either.
    EXPECT_EQ(c.rewritten, fs::exists(path + ".backup"));
    if (fs::is_regular_file(path)) {
      // A refused removal leaves exactly the bytes that the edit wrote, not those that were read
      // before the menu.
      EXPECT_EQ(c.rewritten ? "# swaps\n\n[101, 202],\n404,0505\n" : edited, read_file(path));
    }
  }
}
