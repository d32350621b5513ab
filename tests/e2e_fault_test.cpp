// Whole runs on bad days: a write that hits a file-size limit or a full disk, read-only
// folders, an unreadable or vanishing target, a rule file deleted or edited while the
// tool waits, line breaks in names, and an archive tool that floods its output or reads
// the input.
// Each fault ends with the tool's own error line, the normal exit status and the user's
// files as the failure handling leaves them.
#include <filesystem>
#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/phone_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string A1 = entry("101", 0x61616161);
const std::string B1 = entry("202", 0x63636363);
const std::string RULES = "[101, 202],\n";
const std::string ANSWERS = "\n1\n1\n";  // Enter, the first PAK, the first rule file
const std::string UNPACKED_TABLE = "ws/dat/dat解包/Game/CSV/Item/ItemTable.uasset";
const std::string PACKED_TABLE = "ws/dat/dat打包/ItemTable.uasset";  // the flat copy
const std::string PACKED_AT_PATH = "ws/dat/dat打包/Game/CSV/Item/ItemTable.uasset";  // the copy at its path
const std::string RECORD = "系统文件别删除ItemTable.uasset.txt";
const std::string TABLE_PATH = "Game/CSV/Item/ItemTable.uasset";
const std::string NO_PAIRS = error_line("配置文件中没有有效的配置对");

// A hash of four letters, so that no digit stands beside an identifier.
std::uint32_t letters(std::uint32_t n) {
  std::uint32_t hash = 0;
  for (int i = 0; i < 4; ++i) {
    hash = hash << 8 | ('a' + n % 26);
    n /= 26;
  }
  return hash;
}

// 20,000 distinct blocks of 101 and as many of 202: their record file (about 2.2 MB) is
// larger than the table (about 1.2 MB).
std::string table_of_many_blocks() {
  std::string pieces;
  for (std::uint32_t i = 0; i < 20000; ++i) {
    pieces += entry("101", letters(i)) + entry("202", letters(i + 20000));
  }
  return dense_table(pieces);
}

const std::string FORTY_DIGITS = repeat("1234567890", 4);

// 30,000 equal blocks of 1 and one of a 40-digit identifier: swapping them makes the
// table (about 0.95 MB) grow by 39 bytes a block, to about 2.1 MB.
std::string growing_table() {
  return dense_table(repeat(entry("1", 0x61616161), 30000) + entry(FORTY_DIGITS, 0x62626262));
}

// Names of temporary files below `root`: the tool's ".rosekit-tmp-XXXXXX" and the archive
// tool's ".rkpak-tmp-XXXXXX".
std::vector<std::string> temporaries(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string name = item.path().filename().string();
    if (name.find(".tmp") != std::string::npos || name.find("rosekit-tmp") != std::string::npos ||
        name.find("rkpak-tmp") != std::string::npos) {
      names.push_back(item.path().string());
    }
  }
  return names;
}

// A small tmpfs at `path`, mounted in a mount namespace of the test process's own (no
// other process sees it) and unmounted at the end. Where the tests may not mount, it is
// not mounted().
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, std::size_t bytes) : path_(path) {
    fs::create_directories(path);
    const std::string size = "size=" + std::to_string(bytes);
    mounted_ = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", path.c_str(), "tmpfs", 0, size.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) {
      ::umount2(path_.c_str(), MNT_DETACH);
    }
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }

 private:
  const std::string path_;
  bool mounted_ = false;
};

bool may_mount() {
  const ScopedTempDir dir;
  return SmallFileSystem(dir / "probe", 4096).mounted();
}

// Gives the owner write permission on `root` and every folder below it.
void let_owner_write(const std::string& root) {
  fs::permissions(root, fs::perms::owner_write, fs::perm_options::add);
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_directory() && !item.is_symlink()) {
      fs::permissions(item.path(), fs::perms::owner_write, fs::perm_options::add);
    }
  }
}

// Makes `path`, relative to the run directory, readable and listable but not writable.
std::function<void(PhoneDir&)> read_only(const std::string& path) {
  return [path](PhoneDir& t) { ::chmod((t.dir_ / path).c_str(), 0555); };
}

RunOptions as_nobody() {
  RunOptions options;
  options.as_nobody = true;
  return options;
}

// One fault of a run that writes files: the PAK's files and the rules, files that an
// earlier run left (to be kept or replaced), the answers, the fault, and what the run
// must show: its error line, how its output ends, the files that must keep their bytes
// or hold given ones, what its PAK holds afterwards and files that must not exist.
struct WriteFault {
  std::string name{};
  Files pak_files{};
  std::string rules = RULES;
  Files earlier{};  // relative to the run directory
  std::string answers = ANSWERS;
  std::function<void(PhoneDir&)> setup = [](PhoneDir&) {};  // after the files are laid out
  RunOptions options{};
  std::string small_folder{};  // a folder on a file system of `small_bytes`
  std::size_t small_bytes = 0;

  std::string error{};
  std::string last{};
  std::vector<std::string> kept{};
  Files holds{};
  Files pak{};
  std::vector<std::string> absent{};
};

void run_write_fault(const WriteFault& c) {
  SCOPED_TRACE(c.name);
  PhoneDir t;
  std::optional<SmallFileSystem> small;
  if (!c.small_folder.empty()) {
    small.emplace(t.dir_ / c.small_folder, c.small_bytes);
    ASSERT_TRUE(small->mounted());
  }
  const std::string pak = t.make_pak("g.pak", c.pak_files);
  t.write_rules("r.txt", c.rules);
  for (const auto& [path, bytes] : c.earlier) {
    fs::create_directories(fs::path(t.dir_ / path).parent_path());
    write_file(t.dir_ / path, bytes);
  }
  c.setup(t);
  Files kept_before;
  for (const auto& path : c.kept) {
    kept_before[path] = read_file(t.dir_ / path);
  }

  const RunResult result = t.run(c.answers, c.options);
  let_owner_write(t.dir_.path());  // the checks below write, also when they do not run as root
  EXPECT_EQ(0, result.exit_code) << result.err;
  EXPECT_NE(std::string::npos, result.out.find(c.error)) << tail(result.out);
  EXPECT_TRUE(ends_with(result.out, c.last)) << tail(result.out);
  for (const auto& [path, bytes] : kept_before) {
    EXPECT_TRUE(bytes == read_file_quietly(t.dir_ / path)) << path << " changed";
  }
  for (const auto& [path, bytes] : c.holds) {
    EXPECT_TRUE(bytes == read_file_quietly(t.dir_ / path)) << path << " does not hold what it should";
  }
  EXPECT_TRUE(c.pak == t.unpack(pak)) << "the PAK does not hold what it should";
  for (const auto& path : c.absent) {
    EXPECT_FALSE(fs::exists(t.dir_ / path)) << path;
  }
  EXPECT_EQ(std::vector<std::string>{}, temporaries(t.dir_.path()));
}

RunOptions file_size_limit(rlim_t bytes) {
  RunOptions options;
  options.file_size_limit = bytes;
  return options;
}

const std::string SMALL_TABLE = item_table({A1, B1});
// The last line of a run whose re-import did not start, for want of a safety copy.
const std::string NOT_REIMPORTED = error_line("未打包，PAK未改动，改好的物品表留在打包目录");
// The last line of a run whose table could not be recorded or rewritten: the re-import
// does not start.
const std::string TABLE_NOT_DONE = error_line("记录或替换失败，未打包，PAK未改动");
const std::string BIG_RULES = repeat("# " + repeat("注释", 16) + "\n", 12000) + "[101, 202],\n[3030, 202],\n";

}  // namespace

TEST(FaultyRun, FileSizeLimitAtEachWriteKeepsTheFileItWouldReplace) {
  const Files small = {{TABLE_PATH, SMALL_TABLE}};
  const Files many = {{TABLE_PATH, table_of_many_blocks()}};
  const Files growing = {{TABLE_PATH, growing_table()}};
  const Files with_other = {{TABLE_PATH, SMALL_TABLE}, {"Game/Other.bin", std::string(700 * 1024, 'z')}};
  const auto lift = [](PhoneDir& t) { t.install_emulator(LIFT_LIMITS); };
  const WriteFault cases[] = {
      {.name = "the target's copy",
       .pak_files = small,
       .earlier = {{PACKED_TABLE, "an earlier copy"}},
       .setup = lift,
       .options = file_size_limit(512 * 1024),
       .error = error_line("复制失败 " + UNPACKED_TABLE + ": [Errno 27] File too large: '" + PACKED_AT_PATH + "'") +
                pink_line("  打包目录中的旧文件 ItemTable.uasset 已改名为 ItemTable.uasset.旧副本，不会被打包"),
       .last = error_line("没有文件被成功复制到打包目录"),
       .kept = {"ws/pak/g.pak"},
       .holds = {{PACKED_TABLE + ".旧副本", "an earlier copy"}},
       .pak = small,
       .absent = {PACKED_TABLE, PACKED_AT_PATH}},
      {.name = "the record file",
       .pak_files = many,
       .earlier = {{RECORD, "an earlier record\n"}},
       .setup = lift,
       .options = file_size_limit(1536 * 1024),
       .error = error_line("记录匹配块失败: [Errno 27] File too large: '" + RECORD + "'") + TABLE_NOT_DONE,
       .last = TABLE_NOT_DONE,
       .kept = {RECORD, "ws/pak/g.pak"},
       .pak = many},
      {.name = "the target's rewrite",
       .pak_files = growing,
       .rules = "1 " + FORTY_DIGITS + "\n",
       .setup = lift,
       .options = file_size_limit(1536 * 1024),
       .error = error_line("使用记录文件替换失败: [Errno 27] File too large: '" + PACKED_AT_PATH + "'") +
                TABLE_NOT_DONE,
       .last = TABLE_NOT_DONE,
       .kept = {"ws/pak/g.pak"},
       .holds = {{PACKED_TABLE, growing.at(TABLE_PATH)}, {PACKED_AT_PATH, growing.at(TABLE_PATH)}},
       .pak = growing},
      {.name = "the PAK's safety copy: no re-import without it",
       .pak_files = with_other,
       .options = file_size_limit(1024 * 1024),
       .error = warning_line("⚠ 无法保留PAK的打包前备份（[Errno 27] File too large: 'ws/pak/g.pak.打包前备份'）"),
       .last = NOT_REIMPORTED,
       .kept = {"ws/pak/g.pak"},
       .pak = with_other},
      {.name = "the unpacked files, by the archive tool, which inherits the limit",
       .pak_files = small,
       .options = file_size_limit(512 * 1024),
       .error = error_line("错误码 1: ./qemu-i386 quickbms 解包.bms 'ws/pak/g.pak' 'ws/dat/dat解包/'"),
       .last = error_line("PAK 解包失败"),
       .kept = {"ws/pak/g.pak"},
       .pak = small},
      {.name = "the rule file's backup",
       .pak_files = small,
       .rules = BIG_RULES,
       .answers = "\n1\n1\n1\n",
       .setup = lift,
       .options = file_size_limit(1024 * 1024),
       .error = error_line("检测重复配置时出错: [Errno 27] File too large: 'ws/配置/r.txt.backup'"),
       .last = closing_banner(),
       .kept = {"ws/配置/r.txt"},
       .pak = {{TABLE_PATH, item_table({B1, A1})}},
       .absent = {"ws/配置/r.txt.backup"}},
  };
  for (const auto& c : cases) {
    run_write_fault(c);
  }
}

TEST(FaultyRun, FullDiskAtEachWriteKeepsTheFileItWouldReplace) {
  if (!may_mount()) {
    GTEST_SKIP() << "the tests may not mount a small file system here";
  }
  const std::string rules = repeat("# " + repeat("注释", 16) + "\n", 400) + "[101, 202],\n[3030, 202],\n";
  const Files small = {{TABLE_PATH, SMALL_TABLE}};
  const Files with_other = {{TABLE_PATH, SMALL_TABLE}, {"Game/Other.bin", std::string(700 * 1024, 'z')}};
  const WriteFault cases[] = {
      {.name = "the rule file's rewrite, after its backup",
       .pak_files = small,
       .rules = rules,
       .answers = "\n1\n1\n1\n",
       .small_folder = "ws/配置",
       .small_bytes = 96 * 1024,
       .error = success_line("已创建备份文件: r.txt.backup") +
                error_line("检测重复配置时出错: [Errno 28] No space left on device: 'ws/配置/r.txt'"),
       .last = closing_banner(),
       .kept = {"ws/配置/r.txt"},
       .holds = {{"ws/配置/r.txt.backup", rules}},
       .pak = {{TABLE_PATH, item_table({B1, A1})}}},
      {.name = "the target's rewrite",  // room for the table's copies (one file, two names), not for its rewrite
       .pak_files = small,
       .small_folder = "ws/dat/dat打包",
       .small_bytes = 1100 * 1024,
       .error = error_line("使用记录文件替换失败: [Errno 28] No space left on device: '" + PACKED_AT_PATH + "'") +
                TABLE_NOT_DONE,
       .last = TABLE_NOT_DONE,
       .kept = {"ws/pak/g.pak"},
       .holds = {{PACKED_TABLE, SMALL_TABLE}, {PACKED_AT_PATH, SMALL_TABLE}},
       .pak = small},
      {.name = "the PAK's safety copy: no re-import without it",
       .pak_files = with_other,
       .small_folder = "ws/pak",
       .small_bytes = 2500 * 1024,
       // said before the copy starts, with the sizes: the PAK's, and the room left beside it
       .error = warning_line("⚠ 空间不足，无法保留PAK的打包前备份") + "\x1b[1;93m  需要 1.5 MiB，可用 ",
       .last = NOT_REIMPORTED,
       .kept = {"ws/pak/g.pak"},
       .pak = with_other},
  };
  for (const auto& c : cases) {
    run_write_fault(c);
  }
}

TEST(FaultyRun, ReadOnlyFolderAtEachWriteKeepsTheUsersFiles) {
  const Files small = {{TABLE_PATH, SMALL_TABLE}};
  const WriteFault cases[] = {
      {.name = "the pack folder",
       .pak_files = small,
       .earlier = {{PACKED_TABLE, "an earlier copy"}},
       .setup = read_only("ws/dat/dat打包"),
       .options = as_nobody(),
       .error = error_line("复制失败 " + UNPACKED_TABLE + ": [Errno 13] Permission denied: 'ws/dat/dat打包/Game'"),
       .last = error_line("没有文件被成功复制到打包目录"),
       .kept = {PACKED_TABLE, "ws/pak/g.pak"},
       .pak = small},
      {.name = "the working directory, where the record files go",
       .pak_files = small,
       .earlier = {{RECORD, "an earlier record\n"}},
       .setup = read_only("."),
       .options = as_nobody(),
       .error = error_line("记录匹配块失败: [Errno 13] Permission denied: '.'") + TABLE_NOT_DONE,
       .last = TABLE_NOT_DONE,
       .kept = {RECORD, "ws/pak/g.pak"},
       .holds = {{PACKED_TABLE, SMALL_TABLE}, {PACKED_AT_PATH, SMALL_TABLE}},
       .pak = small},
      {.name = "the PAK folder: no safety copy, no re-import",
       .pak_files = small,
       .setup = read_only("ws/pak"),
       .options = as_nobody(),
       .error = warning_line("⚠ 无法保留PAK的打包前备份（[Errno 13] Permission denied: 'ws/pak'）"),
       .last = NOT_REIMPORTED,
       .kept = {"ws/pak/g.pak"},
       .pak = small},
      {.name = "the rule folder, at the removal of a duplicate",
       .pak_files = small,
       .rules = "[101, 202],\n[3030, 202],\n",
       .answers = "\n1\n1\n1\n",
       .setup = read_only("ws/配置"),
       .options = as_nobody(),
       .error = error_line("检测重复配置时出错: [Errno 13] Permission denied: 'ws/配置'"),
       .last = closing_banner(),
       .kept = {"ws/配置/r.txt"},
       .pak = {{TABLE_PATH, item_table({B1, A1})}},
       .absent = {"ws/配置/r.txt.backup"}},
  };
  for (const auto& c : cases) {
    run_write_fault(c);
  }
}

// The search reads every candidate: a table that cannot be read is no target. It is
// neither copied nor changed, and the other tables are swapped as usual.
TEST(FaultyRun, UnreadableTargetIsLeftOut) {
  const std::string weapons = "Game/CSV/Item/WeaponTable.uasset";
  const Files one = {{TABLE_PATH, SMALL_TABLE}};
  const Files two = {{TABLE_PATH, SMALL_TABLE}, {weapons, item_table({B1, A1})}};
  const auto unreadable_after_unpack = [](PhoneDir& t) {
    t.install_emulator("", "case \"$*\" in *-w*) ;; *) chmod 000 " + UNPACKED_TABLE + ";; esac\n");
  };
  const WriteFault cases[] = {
      {.name = "the only table",
       .pak_files = one,
       .setup = unreadable_after_unpack,
       .options = as_nobody(),
       .error = error_line("未找到包含 '/Game/CSV/Item' 且大小超过 600KB 的文件"),
       .last = error_line("未找到包含 '/Game/CSV/Item' 且大小超过 600KB 的文件"),
       .kept = {"ws/pak/g.pak"},
       .pak = one,
       .absent = {PACKED_TABLE}},
      {.name = "one of two tables",
       .pak_files = two,
       .setup = unreadable_after_unpack,
       .options = as_nobody(),
       .error = success_line("找到 1 个符合条件的文件"),
       .last = closing_banner(),
       .pak = {{TABLE_PATH, SMALL_TABLE}, {weapons, SMALL_TABLE}},
       .absent = {PACKED_TABLE}},
  };
  for (const auto& c : cases) {
    run_write_fault(c);
  }
}

TEST(FaultyRun, TargetVanishingBetweenSearchAndCopyCostsOnlyThatFile) {
  // Sixteen tables in one deep folder: the listing of their long paths (about 45 KB) comes
  // between the search and the first copy, so the tool cannot get past it while its output
  // is left unread (at most about 28 KB get through: the pipe, the tool's 16 KiB block of
  // output and the last chunk read). That is when the fifth table goes.
  std::string folder = "Game/CSV/Item";
  for (int i = 0; i < 14; ++i) {
    folder += "/" + std::string(200, 'd');
  }
  const std::string table = dense_table(A1 + B1, 600 * 1024);
  const std::string swapped = dense_table(B1 + A1, 600 * 1024);
  Files files, expected;
  for (int i = 1; i <= 16; ++i) {
    const std::string path = folder + "/T" + std::to_string(i) + ".uasset";
    files[path] = table;
    expected[path] = i == 5 ? table : swapped;
  }
  PhoneDir t;
  const std::string pak = t.make_pak("g.pak", files);
  t.write_rules("r.txt", RULES);
  const std::string vanishing = "ws/dat/dat解包/" + folder + "/T5.uasset";
  RunOptions options;
  options.pause_at = success_line("找到 16 个符合条件的文件");
  options.at_pause = [&] { fs::remove(t.dir_ / vanishing); };

  const RunResult result = t.run(ANSWERS, options);
  EXPECT_EQ(0, result.exit_code) << result.err;
  EXPECT_NE(std::string::npos,
            result.out.find(error_line("复制失败 " + vanishing + ": [Errno 2] No such file or directory: '" +
                                       vanishing + "'")))
      << tail(result.out);
  EXPECT_NE(std::string::npos, result.out.find(success_line("成功复制 15 个文件到打包目录")));
  EXPECT_TRUE(ends_with(result.out, closing_banner())) << tail(result.out);
  EXPECT_FALSE(fs::exists(t.dir_.workspace("dat/dat打包/T5.uasset")));
  EXPECT_TRUE(expected == t.unpack(pak));
}

namespace {

// Answers the prompts of `dialogue` in order; at the prompt `act_at`, `action` runs
// before the answer.
RunResult converse(PhoneDir& t, const Dialogue& dialogue,
                   const std::string& act_at, const std::function<void()>& action) {
  PtySession tty(t.dir_, fast_tool());
  for (const auto& [prompt, answer] : dialogue) {
    if (!tty.wait_for(prompt)) {
      ADD_FAILURE() << "no prompt " << prompt << ":\n" << tail(tty.screen());
      return {};
    }
    if (prompt == act_at) {
      action();
    }
    tty.send(answer);
  }
  return tty.finish();
}

}  // namespace

TEST(FaultyRun, RuleFileDeletedWhileTheToolWaitsIsReportedAndNotMadeAgain) {
  const std::string missing = "[Errno 2] No such file or directory: 'ws/配置/r.txt'";
  const struct {
    std::string name;
    std::string remove_at;
    std::string answer;  // at the duplicate menu, when it comes
    std::string shown;
  } cases[] = {
      {"at the rule menu", "请输入序号: ", "", error_line("检测重复配置时出错: " + missing)},
      {"at the duplicate menu, keeping the duplicates", "请选择 (1-3): ", "2\n",
       pink_line("保留所有重复行，继续处理")},
      {"at the duplicate menu, removing them", "请选择 (1-3): ", "1\n", error_line("检测重复配置时出错: " + missing)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PhoneDir t;
    t.make_pak("g.pak", {{TABLE_PATH, SMALL_TABLE}});
    t.write_rules("r.txt", "[101, 202],\n[3030, 202],\n");
    Dialogue dialogue = FIRST_PAK_AND_RULES;
    if (!c.answer.empty()) {
      dialogue.emplace_back("请选择 (1-3): ", c.answer);
    }
    const RunResult result =
        converse(t, dialogue, c.remove_at, [&] { fs::remove(t.dir_.workspace("配置/r.txt")); });
    EXPECT_EQ(0, result.exit_code) << result.err;
    EXPECT_NE(std::string::npos, result.out.find(on_terminal(c.shown))) << tail(result.out);
    EXPECT_TRUE(ends_with(result.out, on_terminal(error_line("配置文件解析错误: " + missing) + NO_PAIRS)))
        << tail(result.out);
    EXPECT_TRUE(fs::is_empty(t.dir_.workspace("配置")));  // no backup, and the rule file stays gone
  }
}

// A rule added in an editor while the duplicate menu waits is kept: the file is not
// rewritten from what was read before, and the run ends as a cancel there ends it.
TEST(FaultyRun, RuleFileEditedWhileTheDuplicateMenuWaitsIsNotRewritten) {
  PhoneDir t;
  const std::string pak = t.make_pak("g.pak", {{TABLE_PATH, SMALL_TABLE}});
  const std::string rules = "[101, 202],\n[3030, 202],\n";
  t.write_rules("r.txt", rules);
  const std::string edited = rules + "[505, 606],\n";
  const Dialogue dialogue = {
      {"按 Enter 键开始...", "\n"}, {"请选择: ", "1\n"}, {"请输入序号: ", "1\n"}, {"请选择 (1-3): ", "1\n"}};
  const RunResult result = converse(t, dialogue, "请选择 (1-3): ", [&] { t.write_rules("r.txt", edited); });
  EXPECT_EQ(0, result.exit_code) << result.err;
  EXPECT_TRUE(ends_with(result.out, on_terminal(error_line("配置文件在等待选择时已被修改，未删除任何行") +
                                                pink_line("用户取消操作"))))
      << tail(result.out);
  EXPECT_EQ(edited, read_file(t.dir_.workspace("配置/r.txt")));
  EXPECT_FALSE(fs::exists(t.dir_.workspace("配置/r.txt.backup")));
  EXPECT_TRUE(Files({{TABLE_PATH, SMALL_TABLE}}) == t.unpack(pak));
}

// The names reach the archive tool and the disk as they are; the screen shows the line
// break as an escape.
TEST(FaultyRun, LineBreakInThePakAndTableNamesArrivesUnchanged) {
  PhoneDir t;
  const std::string table = "Game/CSV/Item/Item\nTable.uasset";
  const std::string pak = t.make_pak("new\nline.pak", {{table, SMALL_TABLE}});
  t.write_rules("r.txt", RULES);
  const RunResult result = t.run(ANSWERS);
  EXPECT_EQ(0, result.exit_code) << result.err;
  EXPECT_NE(std::string::npos, result.out.find(success_line("已选择PAK文件: new\\x0aline.pak")));
  EXPECT_NE(std::string::npos, result.out.find(pink_line("处理文件: Item\\x0aTable.uasset")));
  EXPECT_TRUE(ends_with(result.out, closing_banner())) << tail(result.out);
  EXPECT_TRUE(Files({{table, item_table({B1, A1})}}) == t.unpack(pak));
  EXPECT_NE(std::string::npos,
            read_file(t.dir_ / "系统文件别删除Item\nTable.uasset.txt").find(hex(A1) + "-" + hex(B1) + "\n"));
}

TEST(FaultyRun, ArchiveToolFloodingItsOutputOrReadingTheInputChangesNothing) {
  const std::string flood = "head -c 8000000 /dev/zero | tr '\\0' x; head -c 8000000 /dev/zero | tr '\\0' e >&2\n";
  const struct {
    std::string name;
    std::string before;  // in the emulator, before the archive tool
    std::string surplus_input;
    std::size_t min_out, max_out, min_err;
  } cases[] = {
      {"the unpack floods the terminal", "case \"$*\" in *-w*) ;; *) " + flood + ";; esac\n", "", 8'000'000,
       std::string::npos, 8'000'000},
      {"the re-import floods its output, which is discarded", "case \"$*\" in *-w*) " + flood + ";; esac\n", "", 0,
       1'000'000, 0},
      {"both read the input to its end", "cat > /dev/null\n", "surplus\nanswers\n", 0, std::string::npos, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PhoneDir t;
    const std::string pak = t.make_pak("g.pak", {{TABLE_PATH, SMALL_TABLE}});
    t.write_rules("r.txt", RULES);
    t.install_emulator(c.before);
    const RunResult result = t.run(ANSWERS + c.surplus_input);
    EXPECT_EQ(0, result.exit_code) << result.err.substr(0, 500);
    EXPECT_TRUE(ends_with(result.out, closing_banner())) << tail(result.out);
    EXPECT_GE(result.out.size(), c.min_out);
    EXPECT_LE(result.out.size(), c.max_out);
    EXPECT_GE(result.err.size(), c.min_err);
    EXPECT_TRUE(Files({{TABLE_PATH, item_table({B1, A1})}}) == t.unpack(pak));
  }
}

// The re-import's standard input is not the terminal: an archive tool that asks a
// question gets the end of input at once and its default answer, and what is typed
// meanwhile does not reach it. The PAK is put back, and the question is not shown.
TEST(FaultyRun, ReimportAskingAQuestionGetsTheEndOfInputAtOnce) {
  PhoneDir t;
  const std::string pak = t.make_pak("g.pak", {{TABLE_PATH, SMALL_TABLE}});
  const std::string before = read_file(pak);
  t.write_rules("r.txt", RULES);
  t.install_emulator("case \"$*\" in *-w*) echo 'skip, quit or retry? (y/N/r)'; read line || exit 1; echo \"$line\" > "
                     "typed.txt; exit 0;; esac\n");
  const Dialogue dialogue = {
      {"按 Enter 键开始...", "\n"}, {"请选择: ", "1\n"}, {"请输入序号: ", "1\n"}, {"正在执行打包操作...", "y\n"}};
  const RunResult result = converse(t, dialogue, "", [] {});
  EXPECT_EQ(0, result.exit_code) << result.err;
  // The question is the archive tool's own, to a user who cannot answer it: not shown.
  EXPECT_TRUE(ends_with(result.out, on_terminal(error_line("DAT 打包失败，返回码：1") +
                                                success_line("已用打包前备份恢复PAK文件: g.pak"))))
      << tail(result.out);
  EXPECT_FALSE(fs::exists(t.dir_ / "typed.txt"));
  EXPECT_TRUE(before == read_file(pak));
}

// The disk fills while the write-back is read back (the tables read back kept by links,
// the rest filled): the proof cannot be written to the journal. The PAK stays as written,
// its bytes from before stay in a file that one line names, and the next start neither
// puts them back over the proved PAK nor calls it damaged.
TEST(FaultyRun, FullDiskAtTheProofKeepsTheProvedPakAndTheBytesFromBefore) {
  if (!may_mount()) {
    GTEST_SKIP() << "the tests may not mount a small file system here";
  }
  PhoneDir t;
  SmallFileSystem small(t.dir_ / "ws", 24 << 20);
  ASSERT_TRUE(small.mounted());
  fs::create_directories(t.dir_.workspace("pak"));
  fs::create_directories(t.dir_.workspace("配置"));
  const std::string pak = t.make_pak("g.pak", {{TABLE_PATH, SMALL_TABLE}});
  const std::string before = read_file(pak);
  t.write_rules("r.txt", RULES);
  t.install_emulator(
      "",
      "case \"$*\" in *-f*) cp -al \"$6\" ws/held; dd if=/dev/zero of=ws/filler bs=4096 "
      "2>/dev/null;; esac\ntrue\n");

  const RunResult result = t.run(ANSWERS);
  EXPECT_EQ(0, result.exit_code) << result.err;
  EXPECT_NE(std::string::npos, result.out.find("No space left on device")) << tail(result.out);
  EXPECT_NE(std::string::npos,
            result.out.find(
                "）；PAK已写好，原来的PAK在 g.pak.写回前的文件，确认PAK正常后可删除\x1b[0m\n"))
      << tail(result.out);
  EXPECT_TRUE(ends_with(result.out, closing_banner())) << tail(result.out);
  const std::string proved = read_file(pak);
  EXPECT_TRUE(item_table({B1, A1}) == t.unpack(pak)[TABLE_PATH]);
  EXPECT_TRUE(before == read_file(t.dir_.workspace("pak/g.pak.写回前的文件")));

  fs::remove(t.dir_.workspace("filler"));
  const RunResult next = t.run("\n0\n");
  EXPECT_EQ(0, next.exit_code) << next.err;
  EXPECT_EQ(std::string::npos, next.out.find("⚠")) << next.out;
  EXPECT_TRUE(proved == read_file(pak)) << "the proved PAK was undone";
  EXPECT_TRUE(before == read_file(t.dir_.workspace("pak/g.pak.写回前的文件")));
}
