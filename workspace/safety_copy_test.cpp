#include "workspace/safety_copy.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "console/unicode_text.h"
#include "tests/test_util.h"
#include "workspace/file_io.h"
#include "workspace/stream_digest.h"

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

namespace {

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename());
  }
  return names;
}

const std::string PAK(300000, 'p');  // longer than one read

// The journal's states as a start may find them: PROVED_BY_EARLIER_VERSION has no new PAK's
// bytes; RESTORING is STARTED after a start that was putting the PAK back, the damaged PAK
// kept as g.pak.恢复前的文件, was cut short.
enum class Journal {
  NONE,
  STARTED,
  STARTED_WITHOUT_COPY,
  RESTORING,
  PROVED,
  PROVED_BY_EARLIER_VERSION,
  OVER
};

// What the PAK holds after the write-back that the PROVED journals prove.
const std::string NEW_PAK = "new";

FileDigest digest_of(const std::string& bytes) {
  StreamDigest digest;
  digest.add(bytes);
  return {bytes.size(), digest.value()};
}

// The journal a run writes for the PAK folder `pak_folder` and the PAK `pak_name` that
// held `old_bytes`, in the state `state`.
WriteBackJournal journal_of(const std::string& path, const std::string& pak_folder, const std::string& pak_name,
                            const std::string& old_bytes, Journal state) {
  WriteBackJournal journal;
  journal.path = path;
  const bool proved = state == Journal::PROVED || state == Journal::PROVED_BY_EARLIER_VERSION;
  journal.state = proved                   ? WriteBackState::PROVED
                  : state == Journal::OVER ? WriteBackState::OVER
                                           : WriteBackState::STARTED;
  journal.time = "2026-12-16 08:30:00";
  journal.pak = journal.pak_file = pak_folder + "/" + pak_name;
  journal.pak_bytes = digest_of(old_bytes);
  if (state != Journal::STARTED_WITHOUT_COPY) {
    journal.copy = pak_folder + "/" + fitting_name("", pak_name, ".打包前备份");
  }
  if (state == Journal::RESTORING) {
    journal.kept = pak_folder + "/" + fitting_name("", pak_name, ".恢复前的文件");
  }
  if (proved || state == Journal::OVER) {
    journal.tables = {{"Game/CSV/Item/ItemTable.uasset", 1, 2}};
  }
  if (state == Journal::PROVED || state == Journal::OVER) {
    journal.new_pak_bytes = digest_of(NEW_PAK);
  }
  return journal;
}

}  // namespace

// Start-up acts on the journal alone. Each case: the journal's state, the files of the PAK
// folder before and after (the PAK at its place, its copy, kept files, look-alikes), the
// one line said, and the journal's state after. A user's file is never lost, a copy that
// does not match is never put back, and a finished write-back is never undone.
TEST(RecoverFromJournal, StartUpStates) {
  const std::string copy = "g.pak.打包前备份";
  const std::string kept = "g.pak.恢复前的文件";
  const std::string long_name = std::string(234, 'n') + ".pak";  // 238 bytes: the names beside it are cut
  const std::string long_copy = fitting_name("", long_name, ".打包前备份");
  const std::string long_kept = fitting_name("", long_name, ".恢复前的文件");
  const Files look_alikes = {{"notes.txt.打包前备份", "notes"},  {"旧版.打包前备份", "old"},
                             {"X.pak.打包前备份", "user's"},     {"X.pak", "x"},
                             {".X.pak.rkpak-tmp-backup", "tmp"}, {".g.pak.rkpak-tmp-Zx78Cv", "half"}};
  const auto with = [](Files files, const Files& more) {
    files.insert(more.begin(), more.end());
    return files;
  };
  const struct {
    std::string name;
    Journal journal;
    std::string pak_name;
    Files before;  // the PAK folder
    Files after;
    std::string says;  // "" when silent
    std::optional<WriteBackState> state_after;  // nothing: no journal there
  } cases[] = {
      {"no journal: nothing is touched, whatever the names", Journal::NONE, "g.pak",
       with(look_alikes, {{"g.pak", "damaged"}, {copy, PAK}, {".g.pak.rosekit-used", PAK}}),
       with(look_alikes, {{"g.pak", "damaged"}, {copy, PAK}, {".g.pak.rosekit-used", PAK}}), "",
       std::nullopt},
      {"unfinished, copy complete, PAK damaged", Journal::STARTED, "g.pak",
       with(look_alikes, {{"g.pak", "damaged"}, {copy, PAK}}),
       with(look_alikes, {{"g.pak", PAK}, {kept, "damaged"}}),
       "⚠ 上次运行在打包时中断，已用打包前备份恢复PAK文件: g.pak（没写完的PAK在 "
       "g.pak.恢复前的文件，确认PAK正常后可删除）",
       WriteBackState::OVER},
      {"unfinished, earlier kept files stay",
       Journal::STARTED,
       "g.pak",
       {{"g.pak", "damaged"}, {copy, PAK}, {kept, "older"}, {kept + "2", "older still"}},
       {{"g.pak", PAK}, {kept, "older"}, {kept + "2", "older still"}, {kept + "3", "damaged"}},
       "（没写完的PAK在 g.pak.恢复前的文件3，",
       WriteBackState::OVER},
      {"unfinished, the PAK the old bytes with a tail appended",
       Journal::STARTED,
       "g.pak",
       {{"g.pak", PAK + "tail"}, {copy, PAK}},
       {{"g.pak", PAK}, {kept, PAK + "tail"}},
       "已用打包前备份恢复PAK文件: g.pak",
       WriteBackState::OVER},
      {"unfinished, the PAK a start of the old bytes",
       Journal::STARTED,
       "g.pak",
       {{"g.pak", PAK.substr(0, 1000)}, {copy, PAK}},
       {{"g.pak", PAK}, {kept, PAK.substr(0, 1000)}},
       "已用打包前备份恢复PAK文件: g.pak",
       WriteBackState::OVER},
      {"unfinished, PAK untouched: the copy goes, nothing is kept",
       Journal::STARTED,
       "g.pak",
       {{"g.pak", PAK}, {copy, PAK}},
       {{"g.pak", PAK}},
       "⚠ 上次运行在打包时中断，PAK未被改动: g.pak",
       WriteBackState::OVER},
      {"unfinished, no PAK left",
       Journal::STARTED,
       "g.pak",
       {{copy, PAK}},
       {{"g.pak", PAK}},
       "已用打包前备份恢复PAK文件: g.pak",
       WriteBackState::OVER},
      {"a copy cut short, another PAK put in place: both stay",
       Journal::STARTED,
       "g.pak",
       {{"g.pak", "the user's other PAK"}, {copy, PAK.substr(0, 70000)}},
       {{"g.pak", "the user's other PAK"}, {copy, PAK.substr(0, 70000)}},
       "⚠ 打包前备份与打包日志不符，没有用它恢复: g.pak 和 g.pak.打包前备份 都已保留",
       WriteBackState::OVER},
      {"a copy of the right size but other bytes",
       Journal::STARTED,
       "g.pak",
       {{"g.pak", "damaged"}, {copy, std::string(PAK.size(), 'q')}},
       {{"g.pak", "damaged"}, {copy, std::string(PAK.size(), 'q')}},
       "没有用它恢复",
       WriteBackState::OVER},
      {"unfinished, the copy gone",
       Journal::STARTED,
       "g.pak",
       {{"g.pak", "damaged"}},
       {{"g.pak", "damaged"}},
       "⚠ 上次运行在打包时中断，找不到打包前备份 g.pak.打包前备份，PAK可能已损坏: g.pak",
       WriteBackState::OVER},
      {"unfinished, the copy gone, the PAK as it was",
       Journal::STARTED,
       "g.pak",
       {{"g.pak", PAK}},
       {{"g.pak", PAK}},
       "",
       WriteBackState::OVER},
      {"unfinished without a copy",
       Journal::STARTED_WITHOUT_COPY,
       "g.pak",
       {{"g.pak", "damaged"}, {copy, PAK}},
       {{"g.pak", "damaged"}, {copy, PAK}},
       "⚠ 上次运行在没有打包前备份时打包中断，PAK可能已损坏: g.pak",
       WriteBackState::OVER},
      {"unfinished, the PAK a twin of an earlier kept file: kept once",
       Journal::STARTED,
       "g.pak",
       {{"g.pak", "damaged"}, {copy, PAK}, {kept, "older"}, {kept + "2", "damaged"}},
       {{"g.pak", PAK}, {kept, "older"}, {kept + "2", "damaged"}},
       "已用打包前备份恢复PAK文件: g.pak（没写完的PAK在 g.pak.恢复前的文件2，",
       WriteBackState::OVER},
      {"a start cut short after keeping the PAK: the next one puts it back",
       Journal::RESTORING,
       "g.pak",
       {{kept, "damaged"}, {copy, PAK}},
       {{"g.pak", PAK}, {kept, "damaged"}},
       "已用打包前备份恢复PAK文件: g.pak（没写完的PAK在 g.pak.恢复前的文件，",
       WriteBackState::OVER},
      {"a start cut short after putting back: the next one says what it kept",
       Journal::RESTORING,
       "g.pak",
       {{"g.pak", PAK}, {kept, "damaged"}},
       {{"g.pak", PAK}, {kept, "damaged"}},
       "已用打包前备份恢复PAK文件: g.pak（没写完的PAK在 g.pak.恢复前的文件，",
       WriteBackState::OVER},
      {"a proof that could not be recorded: the copy kept aside says so",
       Journal::STARTED,
       "g.pak",
       {{"g.pak", NEW_PAK}, {"g.pak.写回前的文件2", PAK}, {"g.pak.写回前的文件", "older"}},
       {{"g.pak", NEW_PAK}, {"g.pak.写回前的文件2", PAK}, {"g.pak.写回前的文件", "older"}},
       "",
       WriteBackState::OVER},
      {"proved: never undone, its copy goes", Journal::PROVED, "g.pak",
       with(look_alikes, {{"g.pak", NEW_PAK}, {copy, PAK}}),
       with(look_alikes, {{"g.pak", NEW_PAK}}), "", WriteBackState::OVER},
      {"proved: its used copy goes",
       Journal::PROVED,
       "g.pak",
       {{"g.pak", NEW_PAK}, {".g.pak.rosekit-used", PAK}},
       {{"g.pak", NEW_PAK}},
       "",
       WriteBackState::OVER},
      {"proved: a copy that is not its own stays",
       Journal::PROVED,
       "g.pak",
       {{"g.pak", NEW_PAK}, {copy, "user's"}},
       {{"g.pak", NEW_PAK}, {copy, "user's"}},
       "",
       WriteBackState::OVER},
      {"proved, the PAK the old bytes again: the copy goes",
       Journal::PROVED,
       "g.pak",
       {{"g.pak", PAK}, {copy, PAK}},
       {{"g.pak", PAK}},
       "",
       WriteBackState::OVER},
      {"proved, the PAK neither proved nor old: put back",
       Journal::PROVED,
       "g.pak",
       {{"g.pak", "new, cut"}, {copy, PAK}},
       {{"g.pak", PAK}, {kept, "new, cut"}},
       "⚠ 上次写回的PAK没有完整存到存储上，已用打包前备份恢复PAK文件: g.pak（没写完的PAK在 "
       "g.pak.恢复前的文件，",
       WriteBackState::OVER},
      {"proved, the PAK neither, from the used copy",
       Journal::PROVED,
       "g.pak",
       {{"g.pak", "new, cut"}, {".g.pak.rosekit-used", PAK}},
       {{"g.pak", PAK}, {kept, "new, cut"}},
       "没有完整存到存储上",
       WriteBackState::OVER},
      {"proved, the PAK neither, no copy: nothing to put back",
       Journal::PROVED,
       "g.pak",
       {{"g.pak", "new, cut"}},
       {{"g.pak", "new, cut"}},
       "",
       WriteBackState::OVER},
      {"proved by an earlier version: its copy goes",
       Journal::PROVED_BY_EARLIER_VERSION,
       "g.pak",
       {{"g.pak", "new, cut"}, {copy, PAK}},
       {{"g.pak", "new, cut"}},
       "",
       WriteBackState::OVER},
      {"over: nothing is touched", Journal::OVER, "g.pak",
       with(look_alikes, {{"g.pak", "damaged"}, {copy, PAK}, {".g.pak.rosekit-used", PAK}}),
       with(look_alikes, {{"g.pak", "damaged"}, {copy, PAK}, {".g.pak.rosekit-used", PAK}}), "",
       WriteBackState::OVER},
      {"a name that drives the terminal",
       Journal::STARTED,
       "g\x1b[2J.pak",
       {{"g\x1b[2J.pak", "damaged"}, {"g\x1b[2J.pak.打包前备份", PAK}},
       {{"g\x1b[2J.pak", PAK}, {"g\x1b[2J.pak.恢复前的文件", "damaged"}},
       "恢复PAK文件: g\\x1b[2J.pak",
       WriteBackState::OVER},
      {"a 238-byte name",
       Journal::STARTED,
       long_name,
       {{long_name, "damaged"}, {long_copy, PAK}},
       {{long_name, PAK}, {long_kept, "damaged"}},
       "没写完的PAK在 " + long_kept.substr(0, 10),
       WriteBackState::OVER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    fs::create_directories(dir / "pak");
    fs::create_directories(dir / "work");
    for (const auto& [name, bytes] : c.before) {
      write_file(dir / ("pak/" + name), bytes);
    }
    const std::string journal_path = dir / "work/journal";
    if (c.journal != Journal::NONE) {
      std::string why;
      ASSERT_TRUE(save_journal(journal_of(journal_path, dir / "pak", c.pak_name, PAK, c.journal), why)) << why;
    }
    CoutCapture out;
    EXPECT_TRUE(recover_from_journal(journal_path));
    Files after;
    for (const auto& name : names_in(dir / "pak")) {
      after[name] = read_file(dir / ("pak/" + name));
    }
    EXPECT_TRUE(c.after == after) << [&] {
      std::string names;
      for (const auto& [name, bytes] : after) {
        names += name + " (" + std::to_string(bytes.size()) + " bytes) ";
      }
      return names;
    }();
    const std::string said = out.text();
    if (c.says.empty()) {
      EXPECT_EQ("", said);
    } else {
      EXPECT_NE(std::string::npos, said.find(c.says)) << said;
      EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
    }
    const JournalOnDisk journal = read_journal(journal_path);
    EXPECT_EQ(c.state_after.has_value(), journal.kind == JournalOnDisk::Kind::BELIEVED);
    if (c.state_after && journal.kind == JournalOnDisk::Kind::BELIEVED) {
      EXPECT_EQ(*c.state_after, journal.journal.state);
      // A proof stands unless the PAK was put back.
      const bool proved = c.journal == Journal::PROVED ||
                          c.journal == Journal::PROVED_BY_EARLIER_VERSION ||
                          c.journal == Journal::OVER;
      EXPECT_EQ(proved && said.find("恢复PAK文件") == std::string::npos,
                !journal.journal.tables.empty());
      EXPECT_EQ("", journal.journal.kept);
    }
  }
}

// A journal that is not believed is kept under a name of its own, never over an earlier
// one, with one line; nothing in the PAK folder is touched, not even the tool's temporaries.
TEST(RecoverFromJournal, JournalNotBelievedIsKeptAsideAndNothingElseIsTouched) {
  ScopedTempDir dir;
  fs::create_directories(dir / "work");
  const std::string journal_path = dir / "work/journal";
  write_file(dir / "work/journal.无法读取", "an earlier one");
  std::string text = format_journal(journal_of(journal_path, dir.path(), "g.pak", PAK, Journal::STARTED));
  text[text.find("g.pak")] = 'h';  // a byte changed: the check fails
  write_file(journal_path, text);
  write_file(dir / "g.pak", "damaged");
  write_file(dir / "g.pak.打包前备份", PAK);
  CoutCapture out;
  EXPECT_FALSE(recover_from_journal(journal_path));
  EXPECT_EQ("damaged", read_file(dir / "g.pak"));
  EXPECT_EQ(PAK, read_file(dir / "g.pak.打包前备份"));
  EXPECT_EQ(text, read_file(dir / "work/journal.无法读取2"));
  EXPECT_EQ("an earlier one", read_file(dir / "work/journal.无法读取"));
  EXPECT_FALSE(fs::exists(journal_path));
  EXPECT_EQ(warning_line("⚠ 打包日志无法读取（校验不符），已改名为 journal.无法读取2 保留，没有恢复任何文件"), out.text());
}

// Once the archive tool has succeeded, the copy goes; should it stay, no start puts it back.
TEST(SafetyCopy, DroppedCopyIsNeverPutBackAndAFailedOneIs) {
  for (const std::string& name : {std::string("g.pak"), std::string(250, 'n') + ".pak"}) {
    SCOPED_TRACE(name.size());
    ScopedTempDir dir;
    write_file(dir / name, PAK);
    const auto kept = keep_safety_copy(dir / name);
    ASSERT_TRUE(kept);
    EXPECT_LE(fs::path(kept->copy).filename().string().size(), 255u);
    EXPECT_EQ(PAK, read_file(kept->copy));
    write_file(dir / name, "new");
    CoutCapture out;
    drop(*kept);
    EXPECT_EQ(std::set<std::string>{name}, names_in(dir.path()));
    EXPECT_EQ("", out.text());

    const auto again = keep_safety_copy(dir / name);
    ASSERT_TRUE(again);
    write_file(dir / name, "damaged");
    put_back(*again);
    EXPECT_EQ("new", read_file(dir / name));
    EXPECT_EQ(std::set<std::string>{name}, names_in(dir.path()));
  }
}

// The copy's digest is that of the PAK's bytes, taken on the one read of the copy. A put
// back removes the archive tool's temporaries of this re-import only: a file of that form
// that was there before is not the tool's.
TEST(SafetyCopy, DigestOfTheCopyAndOnlyThisRunsArchiveTemporariesGo) {
  ScopedTempDir dir;
  write_file(dir / "g.pak", PAK);
  write_file(dir / ".g.pak.rkpak-tmp-backup", "the user's");
  const auto kept = keep_safety_copy(dir / "g.pak");
  ASSERT_TRUE(kept);
  std::string why;
  EXPECT_EQ(digest_of_file(dir / "g.pak", why), std::optional<FileDigest>(kept->bytes));
  EXPECT_EQ(PAK.size(), kept->bytes.size);
  write_file(dir / "g.pak", "damaged");
  write_file(dir / ".g.pak.rkpak-tmp-Zx78Cv", "half");
  CoutCapture out;
  EXPECT_TRUE(put_back(*kept));
  EXPECT_EQ(PAK, read_file(dir / "g.pak"));
  EXPECT_EQ((std::set<std::string>{"g.pak", ".g.pak.rkpak-tmp-backup"}), names_in(dir.path()));
}

// The journal names the copy, with the PAK's digest, before the copy takes its name; a
// file that already has the copy's name is not replaced: the copy takes the next free one.
TEST(SafetyCopy, JournalNamesTheCopyAndAUsersFileOfItsNameStays) {
  ScopedTempDir dir;
  write_file(dir / "g.pak", PAK);
  write_file(dir / "g.pak.打包前备份", "the user's own");
  WriteBackJournal journal = write_back_journal_for(dir / "journal", dir / "g.pak");
  const auto kept = keep_safety_copy(dir / "g.pak", &journal);
  ASSERT_TRUE(kept);
  EXPECT_EQ(dir / "g.pak.打包前备份2", kept->copy);
  EXPECT_EQ(PAK, read_file(kept->copy));
  EXPECT_EQ("the user's own", read_file(dir / "g.pak.打包前备份"));
  const JournalOnDisk found = read_journal(dir / "journal");
  ASSERT_EQ(JournalOnDisk::Kind::BELIEVED, found.kind);
  EXPECT_EQ(WriteBackState::STARTED, found.journal.state);
  EXPECT_EQ(kept->copy, found.journal.copy);
  EXPECT_EQ(kept->bytes, found.journal.pak_bytes);
  EXPECT_EQ(dir / "g.pak", found.journal.pak_file);
}

// A proof the journal could not take: the copy moves to a name that no start puts back,
// or, when a file of that name holds its bytes already, goes; one line names the file that
// holds them. The next start, with the journal still STARTED, neither puts the copy back
// over the proved PAK nor calls it damaged.
TEST(SafetyCopy, CopyOfAnUnrecordedProofIsKeptOnceAndNeverPutBack) {
  const struct {
    std::string name;
    Files earlier;  // beside the PAK before the re-import
    std::string named;
  } cases[] = {
      {"a name of its own", {}, "g.pak.写回前的文件"},
      {"the first name taken", {{"g.pak.写回前的文件", "older"}}, "g.pak.写回前的文件2"},
      {"a twin there already",
       {{"g.pak.写回前的文件", "older"}, {"g.pak.写回前的文件2", PAK}},
       "g.pak.写回前的文件2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    write_file(dir / "g.pak", PAK);
    for (const auto& [name, bytes] : c.earlier) {
      write_file(dir / name, bytes);
    }
    WriteBackJournal journal = write_back_journal_for(dir / "journal", dir / "g.pak");
    const auto kept = keep_safety_copy(dir / "g.pak", &journal);
    ASSERT_TRUE(kept);
    write_file(dir / "g.pak", NEW_PAK);
    {
      CoutCapture out;
      keep_copy_of_unrecorded_proof(*kept, "[Errno 28] No space left on device");
      EXPECT_EQ(
          warning_line(
              "⚠ 无法更新打包日志（[Errno 28] No space left on device）；PAK已写好，原来的PAK在 " +
              c.named + "，确认PAK正常后可删除"),
          out.text());
    }
    Files expected = c.earlier;
    expected["g.pak"] = NEW_PAK;
    expected[c.named] = PAK;
    expected["journal"] = format_journal(journal);
    const auto files = [&] {
      Files now;
      for (const auto& name : names_in(dir.path())) {
        now[name] = read_file(dir / name);
      }
      return now;
    };
    EXPECT_TRUE(expected == files());
    CoutCapture out;
    EXPECT_TRUE(recover_from_journal(dir / "journal"));
    EXPECT_EQ("", out.text());
    expected.erase("journal");
    Files after = files();
    after.erase("journal");
    EXPECT_TRUE(expected == after);
  }
}

// A journal an earlier version left in the working folder is acted on once when it is the
// newest record, and then removed; one older than the workspace's is not acted on, since a
// later write-back may have rewritten its PAK, and one line says so.
TEST(RecoverFromJournal, JournalOfAnEarlierVersionIsTakenOverOnce) {
  const struct {
    std::string name;
    std::optional<std::string> workspace_time;  // the workspace's journal, over
    Journal old_state;
    std::string old_time;
    Files after;
    std::string says;
  } cases[] = {
      {"no journal in the workspace: put back",
       std::nullopt,
       Journal::STARTED,
       "2026-12-16 08:30:00",
       {{"g.pak", PAK}, {"g.pak.恢复前的文件", "damaged"}},
       "已用打包前备份恢复PAK文件: g.pak"},
      {"newer than the workspace's: put back",
       "2026-12-15 09:00:00",
       Journal::STARTED,
       "2026-12-16 08:30:00",
       {{"g.pak", PAK}, {"g.pak.恢复前的文件", "damaged"}},
       "已用打包前备份恢复PAK文件: g.pak"},
      {"older than the workspace's: left alone",
       "2026-12-17 09:00:00",
       Journal::STARTED,
       "2026-12-16 08:30:00",
       {{"g.pak", "damaged"}, {"g.pak.打包前备份", PAK}},
       "⚠ 工作目录中旧版本的打包日志早于工作区的打包日志，没有据它恢复PAK；g.pak.打包前备份 保留"},
      {"older and over: removed silently",
       "2026-12-17 09:00:00",
       Journal::OVER,
       "2026-12-16 08:30:00",
       {{"g.pak", "damaged"}, {"g.pak.打包前备份", PAK}},
       ""},
      {"taken over before: removed silently",
       "2026-12-16 08:30:00",
       Journal::STARTED,
       "2026-12-16 08:30:00",
       {{"g.pak", "damaged"}, {"g.pak.打包前备份", PAK}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    fs::create_directories(dir / "pak");
    write_file(dir / "pak/g.pak", "damaged");
    write_file(dir / "pak/g.pak.打包前备份", PAK);
    const std::string workspace_journal = dir / "journal";
    const std::string old_journal = dir / "work/journal";
    fs::create_directories(dir / "work");
    std::string why;
    if (c.workspace_time) {
      WriteBackJournal current =
          journal_of(workspace_journal, dir / "pak", "g.pak", PAK, Journal::OVER);
      current.time = *c.workspace_time;
      ASSERT_TRUE(save_journal(current, why)) << why;
    }
    WriteBackJournal old = journal_of(old_journal, dir / "pak", "g.pak", PAK, c.old_state);
    old.time = c.old_time;
    ASSERT_TRUE(save_journal(old, why)) << why;
    CoutCapture out;
    EXPECT_TRUE(take_over_old_journal(old_journal, workspace_journal));
    Files after;
    for (const auto& name : names_in(dir / "pak")) {
      after[name] = read_file(dir / ("pak/" + name));
    }
    EXPECT_TRUE(c.after == after);
    EXPECT_FALSE(fs::exists(old_journal));
    const std::string said = out.text();
    if (c.says.empty()) {
      EXPECT_EQ("", said);
    } else {
      EXPECT_NE(std::string::npos, said.find(c.says)) << said;
      EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << said;
    }
    const JournalOnDisk now = read_journal(workspace_journal);
    EXPECT_EQ(c.workspace_time || c.after.contains("g.pak.恢复前的文件"),
              now.kind == JournalOnDisk::Kind::BELIEVED);
    EXPECT_TRUE(now.kind != JournalOnDisk::Kind::BELIEVED ||
                now.journal.state == WriteBackState::OVER);
  }
  // A torn one is kept aside in its folder, and nothing is acted on.
  ScopedTempDir dir;
  write_file(dir / "journal", "rosekit-write-back 1\nstate sta");
  CoutCapture out;
  EXPECT_FALSE(take_over_old_journal(dir / "journal", dir / "workspace-journal"));
  EXPECT_EQ("rosekit-write-back 1\nstate sta", read_file(dir / "journal.无法读取"));
  EXPECT_FALSE(fs::exists(dir / "workspace-journal"));
}

TEST(SafetyCopy, RoomIsToldInUnitsThatFit) {
  const struct {
    std::uint64_t needed;
    std::uint64_t free;
    std::string text;
  } cases[] = {
      {std::uint64_t{1717986918}, std::uint64_t{851443712}, "需要 1.6 GiB，可用 812.0 MiB"},
      {std::uint64_t{4} << 30, 0, "需要 4.0 GiB，可用 0.0 KiB"},
      {3 * 1024 + 512, 1023, "需要 3.5 KiB，可用 1.0 KiB"},
      {(std::uint64_t{1} << 30) - 1, std::uint64_t{1} << 20, "需要 1024.0 MiB，可用 1.0 MiB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, room_shortage_text(c.needed, c.free));
    EXPECT_LE(display_width("  " + c.text), 48u) << c.text;  // a phone held upright
  }
}
