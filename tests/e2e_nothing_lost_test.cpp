// Whole runs where the re-import goes wrong or the tool is stopped from outside: the PAK
// is put back from its safety copy, the archive tool does not outlive the tool, Ctrl-Z
// stops both, one run holds the workspace at a time, a stale copy is not re-imported
// and what a killed run left goes at the next start.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include "tests/phone_dir.h"
#include "tests/shared_storage_mount.h"
#include "workspace/file_io.h"
#include "workspace/stream_digest.h"
#include "workspace/write_back_journal.h"

namespace fs = std::filesystem;

namespace {

const std::string A1 = entry("101", 0x61616161), B1 = entry("202", 0x63636363);
const std::string TABLE_PATH = "Game/CSV/Item/ItemTable.uasset";
const Files ONE_TABLE = {{TABLE_PATH, item_table({A1, B1})}};
const std::string RULES = "[101, 202],\n";
const std::string ANSWERS = "\n1\n1\n";  // Enter, the first PAK, the first rule file
const std::string PAK = "ws/pak/g.pak";
// The line of a PAK put back (a terminal ends it with "\r\n").
const std::string RESTORED = "已用打包前备份恢复PAK文件: g.pak";

// Emulator lines: the re-import (its command line holds -w) writes over the PAK ("$5")
// in place, as an archive tool writing into the archive would, then does `then`.
std::string damaging_reimport(const std::string& then) {
  return "case \"$*\" in *-w*) printf damaged > \"$5\"; " + then + ";; esac\n";
}

// Emulator lines: the unpack (its command line has no -w) does `then`.
std::string unpack_that(const std::string& then) { return "case \"$*\" in *-w*) ;; *) " + then + ";; esac\n"; }

// An archive tool that hangs, its pid in archive.pid.
const std::string HANG = "echo $$ > archive.pid; exec sleep 30";

// Names in `folder` that only a re-import leaves: safety copies and temporaries.
std::vector<std::string> reimport_leftovers(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    for (const char* mark : {"打包前备份", "rkpak-tmp", "rosekit", ".tmp"}) {
      if (name.find(mark) != std::string::npos) {
        names.push_back(name);
        break;
      }
    }
  }
  return names;
}

// Waits until no process holds the workspace of `t` any more.
bool workspace_free(const PhoneDir& t) {
  for (int i = 0; i < 1000; ++i) {
    const int fd = ::open(t.dir_.workspace().c_str(), O_RDONLY | O_DIRECTORY);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) {
      ::close(fd);
    }
    if (free) {
      return true;
    }
    ::usleep(10000);
  }
  return false;
}

// Moves the PAK of `t` to store/g.pak beside the workspace and leaves a link in its
// place; the path of the file.
std::string put_pak_behind_a_link(PhoneDir& t) {
  fs::create_directories(t.dir_ / "store");
  const std::string file = t.dir_ / "store/g.pak";
  fs::rename(t.dir_ / PAK, file);
  fs::create_symlink(file, t.dir_ / PAK);
  return file;
}

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& item : fs::directory_iterator("/proc")) {
    const std::string name = item.path().filename().string();
    const std::string stat = read_file_quietly("/proc/" + name + "/stat");
    const auto close_paren = stat.rfind(')');
    if (name.find_first_not_of("0123456789") == std::string::npos && close_paren != std::string::npos &&
        std::atoi(stat.c_str() + close_paren + 4) == parent) {
      children.push_back(std::stoi(name));
    }
  }
  return children;
}

// An interactive shell with job control under a terminal, as the user types in (its
// standard error is no terminal, hence -i).
class JobControlShell : public PtySession {
 public:
  explicit JobControlShell(const RunDir& dir) : PtySession(dir, "/bin/bash", 200, {"--norc", "--noprofile", "-i"}) {}
};

// Answers the dialogue up to the text `marker` of a stage; y when the run asks before it
// writes the PAK (a warning of an earlier run's leftovers, a swap back).
void answer_up_to(PtySession& tty, const std::string& marker) {
  ASSERT_TRUE(tty.answer(FIRST_PAK_AND_RULES)) << tty.screen();
  const auto shown = [&](std::string_view text) { return tty.screen().find(text) != std::string::npos; };
  ASSERT_TRUE(tty.wait_until([&] { return shown(marker) || shown("仍要写回PAK吗？[y/N]"); })) << tty.screen();
  if (!shown(marker)) {
    tty.send("y\n");
    ASSERT_TRUE(tty.wait_for(marker)) << tty.screen();
  }
}

}  // namespace

namespace {

// A run whose re-import fails after writing over the PAK.
struct FailedReimport {
  std::string name;
  std::string then;  // what the re-import does after the damage
  std::string last;  // the run's line before the PAK is put back
  bool link = false;  // the PAK is a link to a file outside the workspace
  std::string after{};  // the lines after it, that say what to do; none for most
};

const FailedReimport FAILED_REIMPORTS[] = {
    {"exits 1", "exit 1", error_line("DAT 打包失败，返回码：1")},
    {"passes the time limit", "sleep 30", error_line("打包操作超时"), false,
     pink_line("提示: 打包工具 2 秒内没有结束，已被停止") +
         pink_line("  请关掉其他应用、保持屏幕常亮后重试；仍超时请检查PAK是否完好")},
    {"exits 1, the PAK a link", "exit 1", error_line("DAT 打包失败，返回码：1"), true},
};

// A run that a signal ends while the archive tool works.
struct Interrupt {
  std::string name;
  std::string emulator;
  std::string stage;  // the text after which the archive tool runs
  int signal;         // SIGINT: Ctrl-C typed; otherwise sent to the tool
  std::string report;
  std::string step;
  std::string next_start_says;  // once, at the next start; nothing when the PAK was not touched
};

const Interrupt INTERRUPTS[] = {
    {"Ctrl-C during the re-import", damaging_reimport(HANG), "正在执行打包操作...", SIGINT,
     "错误类型: KeyboardInterrupt", "step_5_search_record_replace_pack",
     "⚠ 上次打包时按了Ctrl-C，PAK已恢复，修改未写入"},
    {"SIGTERM during the re-import", damaging_reimport(HANG), "正在执行打包操作...", SIGTERM,
     "错误信息: 收到终止信号 (SIGTERM)", "step_5_search_record_replace_pack",
     "⚠ 上次打包时被终止，PAK已恢复，修改未写入"},
    {"SIGHUP during the re-import", damaging_reimport(HANG), "正在执行打包操作...", SIGHUP,
     "错误信息: 终端已断开 (SIGHUP)", "step_5_search_record_replace_pack",
     "⚠ 上次打包时终端关闭，PAK已恢复，修改未写入"},
    {"SIGTERM during the unpack", unpack_that(HANG), "正在解包: g.pak", SIGTERM, "错误信息: 收到终止信号 (SIGTERM)",
     "step_4_dat_unpack", ""},
};

// A tool killed outright while the archive tool works, and started again.
struct Kill {
  std::string name;
  std::string emulator;
  std::string stage;
  std::string next_start_says;  // nothing when the PAK was not touched
};

const Kill KILLS[] = {
    {"during the unpack", unpack_that(HANG), "正在解包: g.pak", ""},
    {"during the re-import", damaging_reimport(HANG), "正在执行打包操作...",
     warning_line("⚠ 上次运行在打包时中断，已用打包前备份恢复PAK文件: g.pak（没写完的PAK在 "
                  "g.pak.恢复前的文件，"
                  "确认PAK正常后可删除）")},
};

// A run directory with the PAK of ONE_TABLE, the rules and `emulator`; with `shared`, its
// workspace on storage that refuses permission changes (when that cannot be mounted,
// the test is skipped).
struct Scene {
  Scene(const std::string& emulator, bool shared) {
    t.make_pak("g.pak", ONE_TABLE);
    t.write_rules("r.txt", RULES);
    t.install_emulator(emulator);
    if (shared) {
      storage.emplace(t.dir_.workspace());
    }
  }
  bool ready() const { return !storage || storage->mounted(); }

  PhoneDir t;
  std::optional<SharedStorageMount> storage;
};

void check_failed_reimport(const FailedReimport& c, bool shared) {
  SCOPED_TRACE(c.name);
  Scene scene(damaging_reimport(c.then), shared);
  if (!scene.ready()) {
    GTEST_SKIP() << scene.storage->why_not();
  }
  PhoneDir& t = scene.t;
  const std::string file = c.link ? put_pak_behind_a_link(t) : t.dir_ / PAK;
  const std::string before = read_file(file);

  const RunResult result = t.run(ANSWERS);
  EXPECT_EQ(0, result.exit_code) << result.err;
  EXPECT_TRUE(ends_with(result.out, c.last + success_line(RESTORED) + c.after)) << tail(result.out);
  EXPECT_TRUE(before == read_file(file)) << "the PAK was not put back";
  EXPECT_EQ(c.link, fs::is_symlink(t.dir_ / PAK));
  EXPECT_EQ(std::vector<std::string>{}, reimport_leftovers(fs::path(file).parent_path()));
}

void check_interrupt(const Interrupt& c, bool shared) {
  SCOPED_TRACE(c.name);
  Scene scene(c.emulator, shared);
  if (!scene.ready()) {
    GTEST_SKIP() << scene.storage->why_not();
  }
  PhoneDir& t = scene.t;
  const std::string before = read_file(t.dir_ / PAK);
  PtySession tty(t.dir_, patient_tool());  // its 120-second limit cannot end the command first
  answer_up_to(tty, c.stage);
  const std::string pid = wait_for_sleep_pid(tty, t.dir_ / "archive.pid");
  ASSERT_FALSE(pid.empty());
  if (c.signal == SIGINT) {
    tty.send("\x03");
  } else {
    ::kill(tty.pid(), c.signal);
  }
  const RunResult result = tty.finish();
  EXPECT_EQ(1, result.exit_code);
  EXPECT_NE(std::string::npos, result.err.find(c.report)) << result.err;
  EXPECT_NE(std::string::npos, result.err.find(c.step)) << result.err;
  EXPECT_TRUE(process_ends(pid)) << "the archive tool outlived the run";
  EXPECT_TRUE(before == read_file(t.dir_ / PAK)) << "the PAK was not put back";
  if (c.step == "step_4_dat_unpack") {
    EXPECT_EQ(std::string::npos, result.out.find("打包前备份")) << tail(result.out);
  } else {
    EXPECT_NE(std::string::npos, result.out.find(RESTORED)) << tail(result.out);
  }
  // The next start says how the run ended, in one line, once; the start after it, nothing.
  for (const std::string& says : {c.next_start_says, std::string()}) {
    const RunResult next = t.run("\n0\n");  // cancels at the PAK menu
    EXPECT_EQ(0, next.exit_code) << next.err;
    if (says.empty()) {
      EXPECT_EQ(std::string::npos, next.out.find("上次打包时")) << next.out;
    } else {
      EXPECT_NE(std::string::npos, next.out.find(warning_line(says))) << next.out;
    }
    EXPECT_TRUE(before == read_file(t.dir_ / PAK));
  }
}

// Starts the tool from a shell under a terminal, answers the dialogue up to `stage`, where
// the archive tool hangs, and kills the tool outright.
void kill_tool_at(PhoneDir& t, const std::string& stage) {
  {
    // Not the terminal's session leader, whose end would hang the terminal up.
    JobControlShell shell(t.dir_);
    shell.send(patient_tool() + "\n");
    answer_up_to(shell, stage);
    const std::string pid = wait_for_sleep_pid(shell, t.dir_ / "archive.pid");
    ASSERT_FALSE(pid.empty());
    const std::vector<pid_t> tool = children_of(shell.pid());
    ASSERT_EQ(1u, tool.size());
    ::kill(tool.front(), SIGKILL);
    EXPECT_TRUE(process_ends(pid)) << "the archive tool outlived the killed tool";
    shell.send("exit\n");
    shell.finish();
  }
  ASSERT_TRUE(workspace_free(t));
}

void check_kill(const Kill& c, bool shared) {
  SCOPED_TRACE(c.name);
  Scene scene(c.emulator, shared);
  if (!scene.ready()) {
    GTEST_SKIP() << scene.storage->why_not();
  }
  PhoneDir& t = scene.t;
  const std::string before = read_file(t.dir_ / PAK);
  kill_tool_at(t, c.stage);

  const RunResult next = t.run("\n0\n");  // cancels at the PAK menu
  EXPECT_EQ(0, next.exit_code) << next.err;
  EXPECT_TRUE(before == read_file(t.dir_ / PAK)) << "the PAK was not put back";
  if (c.next_start_says.empty()) {
    EXPECT_EQ(std::string::npos, next.out.find("上次运行")) << next.out;
  } else {
    EXPECT_NE(std::string::npos, next.out.find(c.next_start_says)) << next.out;
    EXPECT_EQ("damaged", read_file(t.dir_ / (PAK + ".恢复前的文件")));
  }
  EXPECT_EQ(std::vector<std::string>{}, reimport_leftovers(t.dir_.workspace("pak")));
}

// While it lives, the soft limit of the file size that processes started from here may
// write (RLIMIT_FSIZE) is `limit`: a tool started meanwhile under a terminal keeps it.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~ScopedFileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

// A PAK larger than `limit` bytes: ONE_TABLE and a file that is no table.
Files pak_larger_than(std::size_t limit) {
  Files files = ONE_TABLE;
  files["Game/Movies/intro.bin"] = std::string(limit, 'm');
  return files;
}

// The line that ends a run whose re-import was not started.
const std::string NOT_REIMPORTED = error_line("未打包，PAK未改动，改好的物品表留在打包目录");

// A run where no safety copy can be made (the PAK is larger than the tool may write) and
// the damaging re-import does not start: the PAK stays as it was, the modified table
// waits in the pack folder.
void check_no_copy_no_reimport(bool shared) {
  constexpr rlim_t LIMIT = 1536 * 1024;  // room for a table's copy, not for the PAK's
  PhoneDir t;
  t.make_pak("g.pak", pak_larger_than(LIMIT));
  t.write_rules("r.txt", RULES);
  t.install_emulator(LIFT_LIMITS + damaging_reimport("exit 1"));
  std::optional<SharedStorageMount> storage;
  if (shared) {
    storage.emplace(t.dir_.workspace());
    if (!storage->mounted()) {
      GTEST_SKIP() << storage->why_not();
    }
  }
  const std::string before = read_file(t.dir_ / PAK);
  RunOptions options;
  options.file_size_limit = LIMIT;

  const RunResult result = t.run(ANSWERS, options);
  EXPECT_EQ(0, result.exit_code) << result.err;
  EXPECT_NE(std::string::npos, result.out.find("⚠ 无法保留PAK的打包前备份（")) << tail(result.out);
  EXPECT_TRUE(ends_with(result.out, NOT_REIMPORTED)) << tail(result.out);
  EXPECT_TRUE(before == read_file(t.dir_ / PAK)) << "the re-import ran without a safety copy";
  EXPECT_EQ(std::vector<std::string>{}, reimport_leftovers(t.dir_.workspace("pak")));
  EXPECT_TRUE(item_table({B1, A1}) == read_file(t.dir_.workspace("dat/dat打包/ItemTable.uasset")));
}

}  // namespace

TEST(NothingLost, NoReimportWithoutASafetyCopyUnlessTheUserSaysYes) {
  check_no_copy_no_reimport(false);
  // At a terminal the user is asked: Enter and end of input keep the PAK, only yes goes on.
  const struct {
    std::string answer;
    bool reimported;
  } cases[] = {{"\n", false}, {"\x04", false}, {"y\n", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    constexpr rlim_t LIMIT = 1536 * 1024;
    PhoneDir t;
    t.make_pak("g.pak", pak_larger_than(LIMIT));
    t.write_rules("r.txt", RULES);
    t.install_emulator(LIFT_LIMITS + damaging_reimport("exit 1"));
    const std::string before = read_file(t.dir_ / PAK);
    std::optional<PtySession> tty;
    {
      ScopedFileSizeLimit limit(LIMIT);
      tty.emplace(t.dir_, fast_tool());
    }
    answer_up_to(*tty, "仍要在没有备份时打包吗？(y/N): ");
    tty->send(c.answer);
    const RunResult result = tty->finish();
    EXPECT_EQ(0, result.exit_code) << result.err;
    if (c.reimported) {
      EXPECT_EQ("damaged", read_file(t.dir_ / PAK));
      EXPECT_TRUE(ends_with(result.out, on_terminal(error_line("DAT 打包失败，返回码：1") +
                                                    error_line("没有打包前备份，PAK 可能已损坏"))))
          << tail(result.out);
    } else {
      EXPECT_TRUE(before == read_file(t.dir_ / PAK)) << "the re-import ran without a safety copy";
      EXPECT_TRUE(ends_with(result.out, on_terminal(NOT_REIMPORTED))) << tail(result.out);
    }
  }
}

TEST(NothingLost, OnSharedStorageNoReimportWithoutASafetyCopy) { check_no_copy_no_reimport(true); }

// Killed runs, the PAK damaged by some and untouched by others, its name 230 bytes long:
// every start after a damaging one puts the PAK back and keeps what stood in its place
// under a name of its own, never over the one kept before, and not at all when the one
// kept before holds the same bytes (the two damaging runs leave twins: one is kept); an
// untouched PAK is not kept again, and no copy of the PAK and no temporary stays.
TEST(NothingLost, KilledRunsKeepEveryReplacedPakAndLongNamesNothingElse) {
  const std::string name = std::string(226, 'n') + ".pak";
  PhoneDir t;
  t.make_pak(name, ONE_TABLE);
  t.write_rules("r.txt", RULES);
  const std::string pak = t.dir_.workspace("pak/" + name);
  const std::string before = read_file(pak);
  for (const bool damaging : {true, false, true, false}) {
    SCOPED_TRACE(damaging ? "damaging" : "untouched");
    t.install_emulator(damaging ? damaging_reimport(HANG) : "case \"$*\" in *-w*) " + HANG + ";; esac\n");
    fs::remove(t.dir_ / "archive.pid");  // the sleep of the run before may not have been reaped yet
    kill_tool_at(t, "正在执行打包操作...");
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
  }
  const RunResult next = t.run("\n0\n");
  EXPECT_EQ(0, next.exit_code) << next.err;
  EXPECT_TRUE(before == read_file(pak)) << "the PAK was not put back";
  std::vector<std::string> beside;
  for (const auto& item : fs::directory_iterator(t.dir_.workspace("pak"))) {
    if (item.path() != pak) {
      beside.push_back(item.path().filename());
      EXPECT_EQ("damaged", read_file(item.path())) << beside.back();
    }
  }
  EXPECT_EQ(1u, beside.size());
}

// Without a journal, start-up renames and removes nothing in the PAK folder, whatever the
// names: a user's files named like the tool's stay, and so does a complete copy beside a
// damaged PAK (an earlier version's, or a user's), for the user to judge.
TEST(NothingLost, WithoutAJournalStartUpTouchesNoFileOfThePakFolder) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "on shared storage" : "on a local disk");
    PhoneDir t;
    const std::string a = t.make_pak("a.pak", ONE_TABLE);
    const Files pak_folder = {
        {"a.pak", "damaged"},
        {"a.pak.打包前备份", read_file(a)},
        {".a.pak.rosekit-used", "the user's"},
        {"notes.txt.打包前备份", "notes"},
        {"notes.txt", "newer notes"},
        {"旧版.打包前备份", "an old version"},
        {"X.pak.打包前备份", "the user's own copy"},
        {".X.pak.rkpak-tmp-backup", "the user's"},
        {"c\x1b[2J.pak.打包前备份", "odd"},
    };
    for (const auto& [name, bytes] : pak_folder) {
      write_file(t.dir_.workspace("pak/" + name), bytes);
    }
    std::optional<SharedStorageMount> storage;
    if (shared) {
      storage.emplace(t.dir_.workspace());
      if (!storage->mounted()) {
        GTEST_SKIP() << storage->why_not();
      }
    }

    const RunResult next = t.run("\n0\n");
    EXPECT_EQ(0, next.exit_code) << next.err;
    EXPECT_EQ(std::string::npos, next.out.find("上次运行")) << next.out;
    Files after;
    for (const auto& item : fs::directory_iterator(t.dir_.workspace("pak"))) {
      after[item.path().filename()] = read_file(item.path());
    }
    EXPECT_TRUE(pak_folder == after) << "the PAK folder changed";
  }
}

// With the journal a killed re-import left, on shared storage too: the complete copy is
// put back over the damaged PAK, which is kept under a name that no earlier kept file has.
// A journal that fails its check is kept aside with one line, and then nothing in the PAK
// folder is touched, not even the tool's own temporaries.
TEST(NothingLost, StartUpActsOnTheJournalAlone) {
  for (const bool shared : {false, true}) {
    for (const bool torn : {false, true}) {
      SCOPED_TRACE(std::string(shared ? "on shared storage" : "on a local disk") + (torn ? ", torn" : ""));
      PhoneDir t;
      const std::string a = t.make_pak("a.pak", ONE_TABLE);
      const std::string good = read_file(a);
      WriteBackJournal journal;
      journal.path = t.dir_.workspace(WRITE_BACK_JOURNAL_NAME);
      journal.time = "2026-12-16 08:30:00";
      journal.pak = journal.pak_file = a;
      std::string why;
      journal.pak_bytes = *digest_of_file(a, why);
      journal.copy = a + ".打包前备份2";  // the first name was the user's
      const Files pak_folder = {
          {"a.pak", "damaged"},
          {"a.pak.打包前备份", "the user's"},
          {"a.pak.打包前备份2", good},
          {"a.pak.恢复前的文件", "kept by an earlier start"},
          {".a.pak.打包前备份3.rosekit-tmp-Ab12Cd", "a copy cut short"},
      };
      for (const auto& [name, bytes] : pak_folder) {
        write_file(t.dir_.workspace("pak/" + name), bytes);
      }
      std::string text = format_journal(journal);
      if (torn) {
        text.resize(text.size() - 5);
      }
      write_file(journal.path, text);
      std::optional<SharedStorageMount> storage;
      if (shared) {
        storage.emplace(t.dir_.workspace());
        if (!storage->mounted()) {
          GTEST_SKIP() << storage->why_not();
        }
      }

      const RunResult next = t.run("\n0\n");
      EXPECT_EQ(0, next.exit_code) << next.err;
      Files after;
      for (const auto& item : fs::directory_iterator(t.dir_.workspace("pak"))) {
        after[item.path().filename()] = read_file(item.path());
      }
      if (torn) {
        EXPECT_TRUE(pak_folder == after) << "the PAK folder changed";
        EXPECT_NE(std::string::npos,
                  next.out.find(warning_line("⚠ 打包日志无法读取（校验不符），已改名为 系统文件别删除打包日志.无法读取 "
                                          "保留，没有恢复任何文件")))
            << next.out;
        EXPECT_EQ(text, read_file(t.dir_.workspace("系统文件别删除打包日志.无法读取")));
      } else {
        EXPECT_TRUE((Files{{"a.pak", good},
                           {"a.pak.打包前备份", "the user's"},
                           {"a.pak.恢复前的文件", "kept by an earlier start"},
                           {"a.pak.恢复前的文件2", "damaged"}}) == after);
        EXPECT_NE(std::string::npos,
                  next.out.find(
                      warning_line("⚠ 上次运行在打包时中断，已用打包前备份恢复PAK文件: a.pak"
                                   "（没写完的PAK在 a.pak.恢复前的文件2，确认PAK正常后可删除）")))
            << next.out;
      }
    }
  }
}

// What a start-up tells of a killed run is said once, there: the swap that follows in the
// same start has no warning of its own, so its review counts none, a terminal is not asked
// to confirm, and its summary counts none either.
TEST(NothingLost, AStartUpsNoteOfAnEarlierRunIsNoWarningOfTheRunThatFollows) {
  const struct {
    std::string name;
    bool pak_damaged;  // the killed re-import wrote over the PAK
    std::string note;
    std::string ended = "";  // the run was ended by this signal after its PAK was put back
  } cases[] = {
      {"the PAK put back", true,
       "⚠ 上次运行在打包时中断，已用打包前备份恢复PAK文件: a.pak（没写完的PAK在 a.pak.恢复前的文件，确认PAK正常后可删除）"},
      {"the PAK untouched", false, "⚠ 上次运行在打包时中断，PAK未被改动: a.pak"},
      {"a closed terminal", false, "⚠ 上次打包时终端关闭，PAK已恢复，修改未写入", "SIGHUP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PhoneDir t;
    t.write_rules("r.txt", RULES);
    const std::string a = t.make_pak("a.pak", ONE_TABLE);
    const std::string good = read_file(a);
    WriteBackJournal journal;
    journal.path = t.dir_.workspace(WRITE_BACK_JOURNAL_NAME);
    journal.time = "2026-12-16 08:30:00";
    journal.pak = journal.pak_file = a;
    std::string why;
    journal.pak_bytes = *digest_of_file(a, why);
    journal.copy = a + ".打包前备份";
    write_file(journal.copy, good);
    if (!c.ended.empty()) {  // put back and over: no copy left
      fs::remove(journal.copy);
      journal.copy.clear();
      journal.state = WriteBackState::OVER;
      journal.ended = c.ended;
    }
    if (c.pak_damaged) {
      write_file(a, "damaged");
    }
    write_file(journal.path, format_journal(journal));

    PtySession tty(t.dir_, fast_tool());
    ASSERT_TRUE(tty.answer(FIRST_PAK_AND_RULES)) << tty.screen();
    const RunResult run = tty.finish();
    ASSERT_EQ(0, run.exit_code) << tail(run.out) << run.err;
    EXPECT_EQ(1u, count_of(run.out, c.note)) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("本次运行的警告: 0 条")) << tail(run.out);
    EXPECT_EQ(std::string::npos, run.out.find("仍要写回PAK吗")) << tail(run.out);
    EXPECT_EQ(1u, count_of(run.out, "本次运行的警告")) << tail(run.out);  // the summary counts none
    EXPECT_NE(std::string::npos, run.out.find("DAT 打包成功完成！")) << tail(run.out);
    EXPECT_NE(good, read_file(a)) << "the swap was not written";
  }
}

// "换回" comes from the tables themselves: on the second of two runs of the same rules
// on the PAK the first wrote, and when other rules turn a table back; never after a
// restore, a run stopped before its re-import, or on a fresh PAK.
TEST(NothingLost, SwapBackIsWarnedOfOnlyOnThePakTheLastProvedRunWrote) {
  const std::string back = "换回";
  // The review before the write-back repeats every warning: each is counted where it is given.
  const auto given = [](const std::string& out) { return out.substr(0, out.find("写回前检查")); };
  const std::string FIRST = "\n1\n1\n", SECOND = "\n1\n2\n";  // r.txt, s.txt
  const auto scene = [](PhoneDir& t) {
    t.make_pak("g.pak", ONE_TABLE);
    t.write_rules("r.txt", RULES);
    t.write_rules("s.txt", "[202, 101],\n");
  };
  {
    SCOPED_TRACE("other rules that turn the table back, and the first rules again");
    PhoneDir t;
    scene(t);
    EXPECT_EQ(std::string::npos, t.run(FIRST).out.find(back));
    const RunResult other = t.run(SECOND);
    EXPECT_NE(std::string::npos, other.out.find(warning_line("⚠ 本次会把 ItemTable.uasset 换回 ").substr(0, 40)))
        << tail(other.out);
    EXPECT_EQ(1u, count_of(given(other.out), back));
    EXPECT_EQ(2u, count_of(other.out, back));  // and once more in the review
    EXPECT_EQ(1u, count_of(given(t.run(FIRST).out), back));  // it turns back what the second run did
  }
  {
    SCOPED_TRACE("after a restore");
    PhoneDir t;
    scene(t);
    EXPECT_EQ(std::string::npos, t.run(FIRST).out.find(back));
    t.install_emulator(damaging_reimport("exit 1"));
    EXPECT_TRUE(ends_with(t.run(SECOND).out, error_line("DAT 打包失败，返回码：1") + success_line(RESTORED)));
    t.install_emulator();
    const RunResult next = t.run(SECOND);
    EXPECT_EQ(std::string::npos, next.out.find(back)) << tail(next.out);
  }
  {
    SCOPED_TRACE("after a run stopped before its re-import");
    constexpr rlim_t LIMIT = 1536 * 1024;  // room for a table's copy, not for the PAK's
    PhoneDir t;
    t.make_pak("g.pak", pak_larger_than(LIMIT));
    t.write_rules("r.txt", RULES);
    t.install_emulator(LIFT_LIMITS);
    RunOptions options;
    options.file_size_limit = LIMIT;
    EXPECT_TRUE(ends_with(t.run(FIRST, options).out, NOT_REIMPORTED));
    const RunResult next = t.run(FIRST);
    EXPECT_EQ(std::string::npos, next.out.find(back)) << tail(next.out);
    EXPECT_TRUE(ends_with(next.out, closing_banner())) << tail(next.out);
  }
  {
    SCOPED_TRACE("on a fresh PAK");
    PhoneDir t;
    scene(t);
    const std::string fresh = read_file(t.dir_ / PAK);
    EXPECT_EQ(std::string::npos, t.run(FIRST).out.find(back));
    write_file(t.dir_ / PAK, fresh);  // a fresh PAK from the game
    const RunResult on_fresh = t.run(FIRST);
    EXPECT_EQ(std::string::npos, on_fresh.out.find(back)) << tail(on_fresh.out);
  }
  {
    // The archive tool exits 0 but writes nothing: the read-back puts the PAK back, and
    // the journal holds no proof of that run.
    SCOPED_TRACE("after a read-back that found the table unwritten");
    PhoneDir t;
    scene(t);
    EXPECT_EQ(std::string::npos, t.run(FIRST).out.find(back));
    t.install_emulator("case \"$*\" in *-w*) exit 0;; esac\n");
    const RunResult unwritten = t.run(SECOND);
    EXPECT_NE(std::string::npos, unwritten.out.find(error_line("打包工具没有写入 1 个物品表: " + TABLE_PATH)))
        << tail(unwritten.out);
    const JournalOnDisk journal = read_journal(t.dir_.workspace(WRITE_BACK_JOURNAL_NAME));
    ASSERT_EQ(JournalOnDisk::Kind::BELIEVED, journal.kind) << journal.why;
    EXPECT_EQ(WriteBackState::OVER, journal.journal.state);
    EXPECT_TRUE(journal.journal.tables.empty());
    t.install_emulator();
    const RunResult next = t.run(SECOND);
    EXPECT_EQ(std::string::npos, next.out.find(back)) << tail(next.out);
    EXPECT_TRUE(ends_with(next.out, closing_banner())) << tail(next.out);
  }
  {
    // Each table is known by its path: two with one file name have a line each.
    SCOPED_TRACE("two tables with one file name");
    PhoneDir t;
    t.make_pak("g.pak", {{"A/ItemTable.uasset", item_table({A1, B1})}, {"B/ItemTable.uasset", item_table({B1, A1})}});
    t.write_rules("r.txt", RULES);
    t.write_rules("s.txt", "[202, 101],\n");
    EXPECT_EQ(std::string::npos, t.run(FIRST).out.find(back));
    const JournalOnDisk journal = read_journal(t.dir_.workspace(WRITE_BACK_JOURNAL_NAME));
    ASSERT_EQ(JournalOnDisk::Kind::BELIEVED, journal.kind) << journal.why;
    ASSERT_EQ(2u, journal.journal.tables.size());
    std::set<std::string> keys;
    for (const TableDigest& table : journal.journal.tables) {
      keys.insert(table.table);
      EXPECT_NE(table.before, table.after) << table.table;
    }
    EXPECT_EQ((std::set<std::string>{"A/ItemTable.uasset", "B/ItemTable.uasset"}), keys);
    const RunResult other = t.run(SECOND);
    for (const std::string table : {"A", "B"}) {
      EXPECT_EQ(1u, count_of(given(other.out), "⚠ 本次会把 " + table + "/ItemTable.uasset 换回 "))
          << tail(other.out);
    }
    EXPECT_EQ(2u, count_of(given(other.out), back));
  }
}

// The rule file that the last proved swap applied, run again on the bytes it wrote, does
// not undo it but leads to a third state: a counted warning says so before the review (a
// terminal is asked, and no leaves the PAK as it was), and says what undoes it. Not when the
// rules turn the table back (that is warned of as such), nor for a rule file changed since.
TEST(NothingLost, ARuleFileRunAgainOnWhatItWroteIsWarnedOf) {
  const std::string repeat = "⚠ 这个规则文件上次已用过，再用一次不会撤销";
  const std::string A2 = entry("101", 0x62626262);
  // Two blocks of 101 and one of 202: the first of each pair up, so that a second run
  // pairs the other 101 and the table comes to a third state.
  const Files three_blocks = {{TABLE_PATH, item_table({A1, A2, B1})}};
  const auto given = [](const std::string& out) { return out.substr(0, out.find("写回前检查")); };
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "the same rules again, at a terminal" : "the same rules again, from a pipe");
    PhoneDir t;
    t.make_pak("g.pak", three_blocks);
    t.write_rules("r.txt", RULES);
    const RunResult first = t.run(ANSWERS);
    ASSERT_TRUE(ends_with(first.out, closing_banner())) << tail(first.out);
    EXPECT_EQ(std::string::npos, first.out.find(repeat));
    const JournalOnDisk journal = read_journal(t.dir_.workspace(WRITE_BACK_JOURNAL_NAME));
    ASSERT_EQ(JournalOnDisk::Kind::BELIEVED, journal.kind) << journal.why;
    ASSERT_TRUE(journal.journal.rules.has_value());
    EXPECT_EQ("r.txt", journal.journal.rules->file);
    StreamDigest digest;
    digest.add(RULES);
    EXPECT_EQ(digest.value(), journal.journal.rules->digest);

    const std::string pak_before = read_file(t.dir_ / PAK);
    const std::string written = t.unpack(t.dir_ / PAK).at(TABLE_PATH);
    if (terminal) {
      PtySession tty(t.dir_, fast_tool());
      ASSERT_TRUE(tty.answer(FIRST_PAK_AND_RULES)) << tty.screen();
      ASSERT_TRUE(tty.answer({{"仍要写回PAK吗？[y/N]", "n\n"}})) << tty.screen();
      const RunResult asked = tty.finish();
      EXPECT_NE(std::string::npos, asked.out.find(repeat)) << tail(asked.out);
      EXPECT_EQ(std::string::npos, asked.out.find("伪实体修改成功完成")) << tail(asked.out);
      EXPECT_TRUE(pak_before == read_file(t.dir_ / PAK));
      continue;
    }
    const RunResult again = t.run(ANSWERS);
    EXPECT_EQ(1u, count_of(given(again.out), repeat)) << tail(again.out);
    EXPECT_NE(std::string::npos, given(again.out).find(pink_line("  要撤销，请在配置菜单选「撤销…的替换」")));
    EXPECT_NE(std::string::npos, again.out.find("本次运行的警告: 1 条")) << tail(again.out);
    EXPECT_TRUE(ends_with(again.out, closing_banner())) << tail(again.out);
    const std::string third = t.unpack(t.dir_ / PAK).at(TABLE_PATH);
    EXPECT_NE(three_blocks.at(TABLE_PATH), third) << "the second run undid the first";
    EXPECT_NE(written, third) << "the second run did nothing";
  }
  {
    SCOPED_TRACE("rules that turn the table back, and a rule file changed since");
    PhoneDir t;
    t.make_pak("g.pak", ONE_TABLE);
    t.write_rules("r.txt", RULES);
    ASSERT_TRUE(ends_with(t.run(ANSWERS).out, closing_banner()));
    const RunResult back = t.run(ANSWERS);
    EXPECT_NE(std::string::npos, back.out.find("换回")) << tail(back.out);
    EXPECT_EQ(std::string::npos, back.out.find(repeat)) << tail(back.out);
    t.make_pak("g.pak", three_blocks);
    ASSERT_TRUE(ends_with(t.run(ANSWERS).out, closing_banner()));
    t.write_rules("r.txt", "# changed\n" + RULES);
    const RunResult changed = t.run(ANSWERS);
    EXPECT_EQ(std::string::npos, changed.out.find(repeat)) << tail(changed.out);
    EXPECT_TRUE(ends_with(changed.out, closing_banner())) << tail(changed.out);
  }
}

TEST(NothingLost, FailedReimportPutsThePakBack) {
  for (const auto& c : FAILED_REIMPORTS) {
    check_failed_reimport(c, false);
  }
}

TEST(NothingLost, PakThatIsALinkStaysALinkAndItsFileGetsTheSwap) {
  PhoneDir t;
  t.make_pak("g.pak", ONE_TABLE);
  const std::string file = put_pak_behind_a_link(t);
  t.write_rules("r.txt", RULES);
  const RunResult result = t.run(ANSWERS);
  ASSERT_EQ(0, result.exit_code) << result.err;
  EXPECT_TRUE(ends_with(result.out, closing_banner())) << tail(result.out);
  EXPECT_TRUE(fs::is_symlink(t.dir_ / PAK));
  EXPECT_TRUE(item_table({B1, A1}) == t.unpack(file)[TABLE_PATH]);
  EXPECT_EQ(std::vector<std::string>{}, reimport_leftovers(t.dir_ / "store"));
  EXPECT_EQ(std::vector<std::string>{}, reimport_leftovers(t.dir_.workspace("pak")));
}

TEST(NothingLost, InterruptEndsTheArchiveToolAndPutsThePakBack) {
  for (const auto& c : INTERRUPTS) {
    check_interrupt(c, false);
  }
}

TEST(NothingLost, KilledToolTakesTheArchiveToolAlongAndTheNextStartPutsThePakBack) {
  for (const auto& c : KILLS) {
    check_kill(c, false);
  }
}

// The same on storage that refuses permission changes, as a phone's shared storage does.
TEST(NothingLost, OnSharedStorageThePakIsPutBackToo) {
  check_failed_reimport(FAILED_REIMPORTS[0], true);
  check_failed_reimport(FAILED_REIMPORTS[1], true);
  check_interrupt(INTERRUPTS[0], true);
  check_kill(KILLS[1], true);
}

TEST(NothingLost, CtrlZStopsTheToolWithTheReimportAndFgGoesOn) {
  const struct {
    std::string name;
    std::string emulator;
    bool interrupt_after_fg;
  } cases[] = {
      // The fast tool's limit is 2 seconds: the 3 seconds stopped do not count.
      {"the re-import completes", "case \"$*\" in *-w*) sleep 1 & echo $! > archive.pid; wait;; esac\n", false},
      {"Ctrl-C after fg", damaging_reimport(HANG), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PhoneDir t;
    t.make_pak("g.pak", ONE_TABLE);
    const std::string before = read_file(t.dir_ / PAK);
    t.write_rules("r.txt", RULES);
    t.install_emulator(c.emulator);
    JobControlShell shell(t.dir_);
    shell.send(fast_tool() + "\n");
    answer_up_to(shell, "正在执行打包操作...");
    const std::string pid = wait_for_sleep_pid(shell, t.dir_ / "archive.pid");
    ASSERT_FALSE(pid.empty());
    shell.send("\x1a");
    for (int i = 0; i < 300 && process_state(pid) != 'T'; ++i) {
      ::usleep(10000);
    }
    EXPECT_EQ('T', process_state(pid)) << "Ctrl-Z did not stop the archive tool";
    shell.send("jobs -l\n");
    ASSERT_TRUE(shell.wait_for("Stopped")) << "the tool did not stop with it: " << tail(shell.screen());
    ::sleep(3);
    EXPECT_EQ('T', process_state(pid));
    shell.send("fg\n");
    if (c.interrupt_after_fg) {
      for (int i = 0; i < 300 && process_state(pid) == 'T'; ++i) {
        ::usleep(10000);
      }
      EXPECT_NE('T', process_state(pid)) << "fg did not continue the archive tool";
      shell.send("\x03");
      EXPECT_TRUE(shell.wait_for(RESTORED)) << shell.screen();
    } else {
      EXPECT_TRUE(shell.wait_for("伪实体修改成功完成")) << shell.screen();
    }
    shell.send("exit\n");
    const RunResult result = shell.finish();
    if (c.interrupt_after_fg) {
      EXPECT_NE(std::string::npos, result.err.find("错误类型: KeyboardInterrupt")) << result.err;
      EXPECT_TRUE(before == read_file(t.dir_ / PAK)) << "the PAK was not put back";
    } else {
      EXPECT_TRUE(item_table({B1, A1}) == t.unpack(t.dir_ / PAK)[TABLE_PATH]);
    }
  }
}

TEST(NothingLost, SecondRunIsRefusedBeforeItTouchesAnyFolder) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "on shared storage" : "on a local disk");
    Scene scene("", shared);
    if (!scene.ready()) {
      GTEST_SKIP() << scene.storage->why_not();
    }
    PhoneDir& t = scene.t;
    PtySession first(t.dir_, patient_tool());
    ASSERT_TRUE(first.wait_for("按 Enter 键开始...")) << first.screen();
    fs::remove_all(t.dir_.workspace("dat"));

    const RunResult second = t.run(ANSWERS);
    EXPECT_EQ(1, second.exit_code);
    EXPECT_EQ(error_line("另一个 ROSEKIT 正在使用工作区，请等它结束后再运行"), second.out);
    EXPECT_FALSE(fs::exists(t.dir_.workspace("dat"))) << "the refused run made the workspace folders";

    first.send("\n");
    ASSERT_TRUE(first.wait_for("请选择: ")) << first.screen();
    first.send("0\n");
    EXPECT_EQ(0, first.finish().exit_code);
  }
}

TEST(NothingLost, FailedCopyLeavesNoStaleTableToReimport) {
  PhoneDir t;
  const std::string small = item_table({A1, B1});  // about 850 KiB
  const std::string big = item_table({A1, B1, std::string(400 * 1024, 'b')});  // more than 1 MiB
  const std::string pak = t.make_pak("g.pak", {{"Game/CSV/Item/Small.uasset", small}, {"Game/CSV/Item/Big.uasset", big}});
  t.write_rules("r.txt", RULES);
  const std::string pack = t.dir_.workspace("dat/dat打包/");
  fs::create_directories(pack);
  write_file(pack + "Big.uasset", "an earlier run's table");
  write_file(pack + "notes.txt", "the user's own file");
  t.install_emulator(LIFT_LIMITS);
  // The copy of Big fails, and so does the PAK's safety copy: the user agrees to go on.
  std::optional<PtySession> tty;
  {
    ScopedFileSizeLimit limit(1024 * 1024);
    tty.emplace(t.dir_, fast_tool());
  }
  answer_up_to(*tty, "仍要在没有备份时打包吗？(y/N): ");
  tty->send("y\n");

  const RunResult result = tty->finish();
  EXPECT_EQ(0, result.exit_code) << result.err;
  EXPECT_NE(std::string::npos, result.out.find(on_terminal(pink_line(
                                   "  打包目录中的旧文件 Big.uasset 已改名为 Big.uasset.旧副本，不会被打包"))))
      << tail(result.out);
  EXPECT_TRUE(ends_with(result.out, on_terminal(closing_banner()))) << tail(result.out);
  const Files packed = t.unpack(pak);
  EXPECT_TRUE(item_table({B1, A1}) == packed.at("Game/CSV/Item/Small.uasset"));
  EXPECT_TRUE(big == packed.at("Game/CSV/Item/Big.uasset")) << "a stale table was re-imported";
  EXPECT_EQ("an earlier run's table", read_file(pack + "Big.uasset.旧副本"));
  EXPECT_EQ("the user's own file", read_file(pack + "notes.txt"));
}

// Only the tool's own temporaries go, hidden and with its name; names a user may give a
// file, those of earlier versions, and files named like the tool's that no journal names,
// stay. The run's safety copy takes a name of its own beside the user's copy.
TEST(NothingLost, LeftoversOfAKilledRunGoSilentlyAtTheNextStart) {
  PhoneDir clean, t;
  for (PhoneDir* dir : {&clean, &t}) {
    dir->make_pak("g.pak", ONE_TABLE);
    dir->write_rules("r.txt", RULES);
  }
  const Files leftovers = {
      {"ws/dat/dat打包/.ItemTable.uasset.rosekit-tmp-Ab12Cd", "half a table"},
      {"ws/配置/.r.txt.rosekit-tmp-Xy34Zw", "half a rule file"},
      {".系统文件别删除ItemTable.uasset.txt.rosekit-tmp-Qw56Er", "half a record"},
      {"ws/pak/.g.pak.打包前备份.rosekit-tmp-Po90Iu", read_file(t.dir_ / PAK).substr(0, 4096)},
      {"ws/dat/.rosekit-读回/Game/CSV/Item/ItemTable.uasset", "a table read back"},
      {".系统文件别删除打包日志.rosekit-tmp-Ab34Cd", "half a journal of an earlier version"},
      {"ws/.系统文件别删除打包日志.rosekit-tmp-Ab34Cd", "half a journal"},
  };
  const Files not_leftovers = {
      {"ws/配置/我的笔记.tmp202401", "the user's note"},
      {"ws/dat/dat打包/笔记.tmp202401", "the user's note"},
      {"ws/dat/dat打包/ItemTable.uasset.tmpAb12Cd", "an earlier version's"},
      {"ws/配置/r.txt.tmpXy34Zw", "an earlier version's"},
      {"系统文件别删除ItemTable.uasset.txt.tmpQw56Er", "an earlier version's"},
      {"ws/pak/g.pak.打包前备份.tmpPo90Iu", "an earlier version's"},
      {"ws/配置/.notes.rosekit-tmp-12345", "five letters"},
      {"ws/dat/dat打包/.keep.rosekit-tmp-ABCDEFG", "seven letters"},
      {".quickbms.rosekit-tmp-ABCDEF", "not a record file's"},
      {"ws/pak/.g.pak.rkpak-tmp-Zx78C", "five letters"},
      // Named like the tool's own files, but no journal names them.
      {"ws/pak/.g.pak.rosekit-used", "the user's"},
      {"ws/pak/g.pak.打包前备份", "the user's own copy"},
      {"ws/pak/.X.pak.rkpak-tmp-backup", "another program's"},
      {"ws/配置/r.txt.backup", "the user's"},
  };
  // The files that stay are in the clean run's folders too, which list those of the pack
  // folder as files that the archive tool will be given.
  for (PhoneDir* dir : {&clean, &t}) {
    fs::create_directories(dir->dir_.workspace("dat/dat打包"));
    for (const auto& [path, bytes] : not_leftovers) {
      write_file(dir->dir_ / path, bytes);
    }
  }
  for (const auto& [path, bytes] : leftovers) {
    fs::create_directories(fs::path(t.dir_ / path).parent_path());
    write_file(t.dir_ / path, bytes);
  }

  const RunResult result = t.run(ANSWERS);
  EXPECT_EQ(0, result.exit_code) << result.err;
  // The closing summary names each run's own folder, where its record files are.
  const auto folder_unnamed = [](std::string out, const std::string& folder) {
    for (std::size_t at = out.find(folder); at != std::string::npos; at = out.find(folder, at)) {
      out.replace(at, folder.size(), "<folder>");
    }
    return out;
  };
  EXPECT_EQ(folder_unnamed(clean.run(ANSWERS).out, clean.dir_.path()), folder_unnamed(result.out, t.dir_.path()))
      << "the clearing showed";
  for (const auto& [path, bytes] : leftovers) {
    EXPECT_FALSE(fs::exists(t.dir_ / path)) << path;
  }
  // The read-back folder of a killed run goes at the start, not only at the next read-back.
  fs::create_directories(t.dir_.workspace("dat/.rosekit-读回"));
  write_file(t.dir_.workspace("dat/.rosekit-读回/ItemTable.uasset"), "a table read back");
  EXPECT_EQ(0, t.run("\n0\n").exit_code);
  EXPECT_FALSE(fs::exists(t.dir_.workspace("dat/.rosekit-读回")));
  for (const auto& [path, bytes] : not_leftovers) {
    EXPECT_EQ(bytes, read_file_quietly(t.dir_ / path)) << path;
  }
}

// The archive tool leaves the PAK's pages to the system. The tool syncs the PAK and its
// folder after it, before the journal says the write-back is proved, and that before the
// safety copy goes: the tool's own calls, in order, through a preloaded recorder.
TEST(NothingLost, PakIsSyncedBeforeTheProofAndTheProofBeforeTheCopyGoes) {
  PhoneDir t;
  t.make_pak("g.pak", ONE_TABLE);
  t.write_rules("r.txt", RULES);
  const std::string log = t.dir_ / "calls.log";
  const RunResult result = t.run(ANSWERS, recording_tool_calls(log));
  ASSERT_EQ(0, result.exit_code) << result.err;
  ASSERT_TRUE(ends_with(result.out, closing_banner())) << tail(result.out);
  EXPECT_EQ("", write_back_order_fault(log, t.dir_ / PAK, PAK + ".打包前备份"));
}

namespace {

// A second working folder for the workspace of `t`: the archive tool's files (the emulator
// as `t` has it now) and a link "ws" to the same workspace.
class SecondWorkingFolder {
 public:
  explicit SecondWorkingFolder(const PhoneDir& t) {
    for (const char* name : {"quickbms", "解包.bms", "打包.bms", "qemu-i386"}) {
      fs::copy_file(t.dir_ / name, dir_ / name);
    }
    fs::create_directory_symlink(t.dir_ / "ws", dir_ / "ws");
  }
  RunResult run(const std::string& answers) const { return dir_.run(fast_tool(), answers); }
  const RunDir& dir() const { return dir_; }

 private:
  RunDir dir_;
};

}  // namespace

// The journal belongs to the workspace, not to a working folder: a run killed in folder A
// is put right by the next start from folder B, whose run is then proved; a start from A
// afterwards finds nothing to do and leaves B's PAK alone, also when A still holds a journal
// that an earlier version wrote there before B's run.
TEST(NothingLost, TwoWorkingFoldersActOnTheWorkspacesOneJournal) {
  PhoneDir t;
  t.make_pak("g.pak", ONE_TABLE);
  t.write_rules("r.txt", RULES);
  const std::string original = read_file(t.dir_ / PAK);
  t.install_emulator(damaging_reimport(HANG));
  kill_tool_at(t, "正在执行打包操作...");
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  t.install_emulator();
  const SecondWorkingFolder b(t);

  const RunResult from_b = b.run(ANSWERS);
  EXPECT_EQ(0, from_b.exit_code) << from_b.err;
  EXPECT_NE(std::string::npos,
            from_b.out.find(warning_line(
                "⚠ 上次运行在打包时中断，已用打包前备份恢复PAK文件: g.pak（没写完的PAK在 "
                "g.pak.恢复前的文件，确认PAK正常后可删除）")))
      << from_b.out;
  EXPECT_TRUE(ends_with(from_b.out, closing_banner())) << tail(from_b.out);
  const std::string proved = read_file(t.dir_ / PAK);
  EXPECT_TRUE(item_table({B1, A1}) == t.unpack(t.dir_ / PAK)[TABLE_PATH]);

  // What an earlier version would have left in A: a journal of a write-back there that was
  // never over, older than B's, and its copy of the PAK as it was then.
  WriteBackJournal old;
  old.path = t.dir_ / std::string(WRITE_BACK_JOURNAL_NAME);
  old.time = "2026-01-01 00:00:00";
  old.pak = old.pak_file = PAK;
  old.copy = PAK + ".打包前备份";
  write_file(t.dir_ / old.copy, original);
  std::string why;
  old.pak_bytes = *digest_of_file(t.dir_ / old.copy, why);
  ASSERT_TRUE(save_journal(old, why)) << why;

  const RunResult from_a = t.run("\n0\n");
  EXPECT_EQ(0, from_a.exit_code) << from_a.err;
  EXPECT_EQ(std::string::npos, from_a.out.find("上次")) << from_a.out;
  EXPECT_NE(std::string::npos,
            from_a.out.find(warning_line("⚠ 工作目录中旧版本的打包日志早于工作区的打包日志，"
                                         "没有据它恢复PAK；g.pak.打包前备份 保留")))
      << from_a.out;
  EXPECT_TRUE(proved == read_file(t.dir_ / PAK)) << "a start from A undid B's proved run";
  EXPECT_TRUE(original == read_file(t.dir_ / old.copy));
  EXPECT_FALSE(fs::exists(old.path));
  const JournalOnDisk journal = read_journal(t.dir_.workspace(WRITE_BACK_JOURNAL_NAME));
  ASSERT_EQ(JournalOnDisk::Kind::BELIEVED, journal.kind) << journal.why;
  EXPECT_EQ(WriteBackState::OVER, journal.journal.state);
  EXPECT_FALSE(journal.journal.tables.empty()) << "B's proof was lost";

  const RunResult again = b.run("\n0\n");
  EXPECT_EQ(std::string::npos, again.out.find("⚠")) << again.out;
  EXPECT_TRUE(proved == read_file(t.dir_ / PAK));
}
