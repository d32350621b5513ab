#include "app/write_back.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "console/unicode_text.h"
#include "tests/test_util.h"
#include "workspace/paths.h"

namespace fs = std::filesystem;

namespace {

const std::string PAK = "unit-test-workspace/pak/game.pak";
const std::string ENTRY = "Game/CSV/T.uexp";
const std::string OLD = "old table";
const std::string NEW = "new table";

// A run folder with the unit tests' workspace: a PAK, a table as unpacked and its swapped
// copy in the pack folder (and another pack-folder file that the re-import would take),
// and a ./qemu-i386 that stands in for the archive tool. Its re-import runs `reimport`
// with $pak and $folder set; its unpack copies out "pak-content", the PAK's entries.
struct WriteBackFixture {
  explicit WriteBackFixture(const std::string& reimport) {
    write_file(dir / "qemu-i386",
               "#!/bin/sh\necho \"$@\" >> calls.log\neval last=\\${$#}\n"
               "if [ \"$2\" = -w ]; then\n  pak=$5; folder=$last\n" + reimport +
               "\nelse\n  cp -R pak-content/. \"$last\"\nfi\n");
    ::chmod((dir / "qemu-i386").c_str(), 0755);
    fs::create_directories(dir / "unit-test-workspace/pak");
    write_file(dir / PAK, "PAK bytes");
    fs::create_directories(dir / "unit-test-workspace/dat/dat解包/Game/CSV");
    fs::create_directories(dir / "unit-test-workspace/dat/dat打包/Game/CSV");
    fs::create_directories(dir / "pak-content/Game/CSV");
    write_file(dir / ("unit-test-workspace/dat/dat解包/" + ENTRY), OLD);
    write_file(dir / "unit-test-workspace/dat/dat解包/Other.uexp", "other");
    write_file(dir / ("pak-content/" + ENTRY), OLD);
    write_file(dir / copy(), NEW);
    write_file(dir / "unit-test-workspace/dat/dat打包/Other.uexp", "not this run's");
  }

  static std::string copy() { return join_path(DAT_PACK_VESPER, ENTRY); }

  FileDigest digest_of(const std::string& path) const {
    std::string why;
    return digest_of_file(dir / path, why).value_or(FileDigest{});
  }

  // Runs the write-back of the table in a child in the run folder, with no terminal to
  // ask at: "{state} {proved} {other files the review was given}".
  std::string run() {
    const TableToWrite table{ENTRY, copy(), digest_of("unit-test-workspace/dat/dat解包/" + ENTRY), digest_of(copy())};
    const auto child = run_in_child([&] {
      const int no_terminal = ::open("/dev/null", O_RDONLY);
      if (::chdir(dir.path().c_str()) != 0 || no_terminal < 0 || ::dup2(no_terminal, STDIN_FILENO) < 0) {
        return 1;
      }
      std::string others;
      bool proved = false;
      int state = -1;
      {
        WriteBack write_back({.pak = PAK,
                              .tables = {table},
                              .copied = {copy()},
                              .review =
                                  [&](const OtherPackFiles& found) {
                                    for (const std::string& name : found.written) {
                                      others += name;
                                    }
                                    return ReviewText{{{"  a line", false}}, /*ask=*/true};
                                  },
                              .question = "?",
                              .refused = "no",
                              .proved = "proved",
                              .rules = rules});
        proved = write_back.run();
        state = static_cast<int>(write_back.state());
      }
      std::cout << "\n@" << state << " " << proved << " " << others << std::flush;
      return 0;
    });
    EXPECT_EQ(0, child.exit_code);
    output = child.output;
    return child.output.substr(child.output.rfind('@') + 1);
  }

  // In a child in the run folder: what repeats_last_swap says of `applied` on `table`.
  bool repeats(const std::string& pak, const AppliedRules& applied, const TableToWrite& table) {
    const auto child = run_in_child([&] {
      if (::chdir(dir.path().c_str()) != 0) {
        return 2;
      }
      return repeats_last_swap(pak, applied, {table}) ? 1 : 0;
    });
    return child.exit_code == 1;
  }

  ScopedTempDir dir;
  std::string output;
  std::optional<AppliedRules> rules;  // handed to the write-back
};

std::string result(WriteBack::State state, bool proved, const std::string& others) {
  return std::to_string(static_cast<int>(state)) + " " + (proved ? "1" : "0") + " " + others;
}

std::size_t lines_of(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

// The archive tool starts only once the journal names the PAK and its copy; success only
// with the PAK synced and every table read back equal. Whatever the archive tool does, the
// PAK ends proved or as it was, and the journal ends over: with the proof's tables and the
// PAK's new digest when proved, with none otherwise.
TEST(WriteBack, ProvedOrPutBackWithTheJournalOver) {
  const struct {
    std::string name;
    std::string reimport;
    std::string pak_after;
    bool proved;
    WriteBack::State state;
    std::size_t tool_runs;  // the re-import, then the read-back
  } cases[] = {
      {"written and read back", "cp -R \"$folder\"/. pak-content/ && printf ' rewritten' >> \"$pak\"",
       "PAK bytes rewritten", true, WriteBack::State::KEPT, 2},
      {"written otherwise", "printf 'changed' > pak-content/" + ENTRY + "; printf ' rewritten' >> \"$pak\"",
       "PAK bytes", false, WriteBack::State::PUT_BACK, 2},
      {"not written", "printf ' rewritten' >> \"$pak\"", "PAK bytes", false, WriteBack::State::PUT_BACK, 2},
      {"refused", "printf ' half' >> \"$pak\"; echo 'too big'; exit 3", "PAK bytes", false,
       WriteBack::State::PUT_BACK, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBackFixture t(c.reimport);
    const FileDigest old_table = t.digest_of("unit-test-workspace/dat/dat解包/" + ENTRY);
    const FileDigest new_table = t.digest_of(WriteBackFixture::copy());
    EXPECT_EQ(result(c.state, c.proved, "Other.uexp"), t.run()) << t.output;
    EXPECT_EQ(c.pak_after, read_file(t.dir / PAK));
    EXPECT_EQ(c.tool_runs, lines_of(read_file_quietly(t.dir / "calls.log")));
    EXPECT_FALSE(fs::exists(t.dir / (PAK + ".打包前备份")));
    const JournalOnDisk journal = read_journal(t.dir / write_back_journal_path());
    ASSERT_EQ(JournalOnDisk::Kind::BELIEVED, journal.kind);
    EXPECT_EQ(WriteBackState::OVER, journal.journal.state);
    EXPECT_EQ(PAK, journal.journal.pak);
    if (c.proved) {
      EXPECT_EQ(std::vector<TableDigest>({{ENTRY, old_table.digest, new_table.digest}}), journal.journal.tables);
      EXPECT_EQ(t.digest_of(PAK), journal.journal.new_pak_bytes);
    } else {
      EXPECT_TRUE(journal.journal.tables.empty());
      EXPECT_FALSE(journal.journal.new_pak_bytes);
    }
  }
}

// What is kept for the way back agrees with the proof: after a proved write-back the list
// names its tables with the same digests as the journal, and holds the bytes before; after
// one that was not proved nothing new is kept, not even the bytes set aside before it.
TEST(WriteBack, KeptTablesAgreeWithTheProof) {
  for (const bool good : {true, false}) {
    SCOPED_TRACE(good);
    WriteBackFixture t(good ? "cp -R \"$folder\"/. pak-content/ && printf ' rewritten' >> \"$pak\"" : "exit 3");
    t.run();
    const std::string folder = t.dir / kept_folder_of(PAK);
    const KeptOnDisk kept = read_kept_tables(folder);
    if (!good) {
      EXPECT_EQ(KeptOnDisk::Kind::NONE, kept.kind);
      EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
      continue;
    }
    const JournalOnDisk journal = read_journal(t.dir / write_back_journal_path());
    ASSERT_EQ(KeptOnDisk::Kind::BELIEVED, kept.kind);
    EXPECT_EQ(journal.journal.tables, kept.kept.last);
    ASSERT_EQ(1u, kept.kept.originals.size());
    EXPECT_EQ(journal.journal.tables.at(0).before, kept.kept.originals[0].digest);
    EXPECT_EQ(std::vector<std::uint64_t>{journal.journal.tables.at(0).after}, kept.kept.written);
    EXPECT_EQ(OLD, read_file(kept_bytes_path(folder, kept.kept.originals[0].digest)));
  }
}

// Without a safety copy, and no one at a terminal to agree, the archive tool never starts:
// the PAK and the pack folder stay as they were. A PAK gone before the re-import is not
// written either.
TEST(WriteBack, NoArchiveToolWithoutACopyOrAYes) {
  for (const bool pak_is_folder : {true, false}) {
    SCOPED_TRACE(pak_is_folder);
    WriteBackFixture t("cp -R \"$folder\"/. pak-content/ && printf ' rewritten' >> \"$pak\"");
    fs::remove(t.dir / PAK);
    if (pak_is_folder) {  // a PAK that cannot be copied
      fs::create_directories(t.dir / PAK);
    }
    EXPECT_EQ(result(WriteBack::State::NOT_WRITTEN, false, "Other.uexp"), t.run()) << t.output;
    EXPECT_FALSE(fs::exists(t.dir / "calls.log"));
    EXPECT_EQ(NEW, read_file(t.dir / WriteBackFixture::copy()));
    EXPECT_EQ(pak_is_folder, fs::is_directory(t.dir / PAK));
    EXPECT_EQ(KeptOnDisk::Kind::NONE, read_kept_tables(t.dir / kept_folder_of(PAK)).kind);
    const JournalOnDisk journal = read_journal(t.dir / write_back_journal_path());
    EXPECT_TRUE(journal.kind == JournalOnDisk::Kind::NONE || journal.journal.state == WriteBackState::OVER);
  }
}

// A table whose size would change is never written, whatever the review says: the
// write-back stops after it, before the journal, the safety copy and the archive tool, the
// PAK untouched and nothing kept aside; the refusal names the table and both sizes.
TEST(WriteBack, NoTableWhoseSizeWouldChange) {
  for (const std::string& copy : {std::string("new table, longer"), std::string("new")}) {
    SCOPED_TRACE(copy);
    WriteBackFixture t("cp -R \"$folder\"/. pak-content/ && printf ' rewritten' >> \"$pak\"");
    write_file(t.dir / WriteBackFixture::copy(), copy);
    EXPECT_EQ(result(WriteBack::State::NOT_WRITTEN, false, "Other.uexp"), t.run()) << t.output;
    EXPECT_FALSE(fs::exists(t.dir / "calls.log")) << "the archive tool started";
    EXPECT_EQ("PAK bytes", read_file(t.dir / PAK));
    EXPECT_FALSE(fs::exists(t.dir / (PAK + ".打包前备份")));
    EXPECT_EQ(JournalOnDisk::Kind::NONE, read_journal(t.dir / write_back_journal_path()).kind);
    const std::string kept = t.dir / kept_folder_of(PAK);
    EXPECT_TRUE(!fs::exists(kept) || fs::is_empty(kept));
    EXPECT_NE(std::string::npos, t.output.find("  " + ENTRY)) << t.output;
    EXPECT_NE(std::string::npos, t.output.find("    9 → " + std::to_string(copy.size()) + " 字节")) << t.output;
    EXPECT_NE(std::string::npos, t.output.find("no")) << t.output;
  }
}

// The refusal names each table whose size changes, the first rules that changed its
// length and the count of the rest; a table of unchanged size is not named.
TEST(WriteBack, SizeRefusalNamesTablesSizesAndRules) {
  const TableToWrite same{"A.uexp", "a", {10, 1}, {10, 2}, {}};
  const TableToWrite longer{"B.uexp", "b", {10, 1}, {12, 2}, {"第1行 [1, 22]"}};
  const TableToWrite shorter{"C.uexp", "c", {10, 1}, {7, 2},
                             {"第1行 [1, 22]", "第2行 [3, 44]", "第5行 [5, 666]", "第6行 [7, 888]", "第9行 [9, 10]"}};
  EXPECT_TRUE(size_refusal_lines({same}, 0).empty());
  const std::vector<std::string> lines = size_refusal_lines({same, longer, shorter}, 0);
  const std::vector<std::string> expected = {
      "物品表大小会变，不能写回:", "  B.uexp", "    10 → 12 字节", "    改变长度: 第1行 [1, 22]", "  C.uexp",
      "    10 → 7 字节", "    改变长度: 第1行 [1, 22]", "    改变长度: 第2行 [3, 44]", "    改变长度: 第5行 [5, 666]",
      "    另有 2 条规则", "打包工具只能原位写入，PAK索引不随大小更新"};
  EXPECT_EQ(expected, lines);
  for (const std::string& line : size_refusal_lines({shorter, longer}, 30)) {
    EXPECT_LE(display_width(line), 30u) << line;
  }
}

// A read-back proves a write-back only when every table reads back equal and none differs
// in size from the entry it replaced, even when its bytes read back as written.
TEST(WriteBack, ReadBackOfAResizedTableProvesNothing) {
  const TableToWrite same{"A.uexp", "a", {10, 1}, {10, 2}, {}};
  const TableToWrite resized{"B.uexp", "b", {10, 1}, {11, 2}, {}};
  const auto read_back = [](bool ran, std::vector<bool> equal, std::vector<std::string> entries) {
    ReadBack check;
    check.ran = ran;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      check.tables.push_back({entries[i], entries[i], equal[i], std::nullopt});
    }
    return check;
  };
  const struct {
    std::string name;
    ReadBack check;
    std::vector<TableToWrite> tables;
    bool proves;
  } cases[] = {
      {"equal, same size", read_back(true, {true}, {"A.uexp"}), {same}, true},
      {"equal, resized", read_back(true, {true, true}, {"A.uexp", "B.uexp"}), {same, resized}, false},
      {"not equal", read_back(true, {false}, {"A.uexp"}), {same}, false},
      {"did not run", read_back(false, {}, {}), {same}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.proves, read_back_proves(c.check, c.tables)) << c.name;
  }
}

// A proved swap names its rule file in the journal; the same rule file on the bytes it
// wrote is a repeat, and nothing else is: another rule file, another PAK, a table that
// no longer holds what it wrote, or a write-back without a rule file.
TEST(WriteBack, RuleFileOfTheProofAndItsRepeat) {
  const AppliedRules applied{0x1234, "r.txt"};
  for (const bool with_rules : {true, false}) {
    SCOPED_TRACE(with_rules);
    WriteBackFixture t("cp -R \"$folder\"/. pak-content/ && printf ' rewritten' >> \"$pak\"");
    if (with_rules) {
      t.rules = applied;
    }
    const FileDigest old_table = t.digest_of("unit-test-workspace/dat/dat解包/" + ENTRY);
    const FileDigest new_table = t.digest_of(WriteBackFixture::copy());
    ASSERT_EQ(result(WriteBack::State::KEPT, true, "Other.uexp"), t.run()) << t.output;
    const JournalOnDisk journal = read_journal(t.dir / write_back_journal_path());
    ASSERT_EQ(JournalOnDisk::Kind::BELIEVED, journal.kind);
    EXPECT_EQ(t.rules, journal.journal.rules);
    // Run again on what it wrote, to a third state.
    const TableToWrite again{ENTRY, WriteBackFixture::copy(), new_table, {old_table.size, old_table.digest ^ 1}, {}};
    EXPECT_EQ(with_rules, t.repeats(PAK, applied, again));
    EXPECT_EQ(with_rules, t.repeats(PAK, {applied.digest, "renamed.txt"}, again));
    EXPECT_FALSE(t.repeats(PAK, {applied.digest + 1, "r.txt"}, again));
    EXPECT_FALSE(t.repeats(PAK + "x", applied, again));
    EXPECT_FALSE(t.repeats(PAK, applied, {ENTRY, WriteBackFixture::copy(), old_table, new_table, {}}));
    const TableToWrite back{ENTRY, WriteBackFixture::copy(), new_table, old_table, {}};
    EXPECT_FALSE(t.repeats(PAK, applied, back)) << "a swap that goes back is an undo";
  }
}
