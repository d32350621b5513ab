/*
 * Checks that a write-back journal survives formatting, parsing and saving, and that damaged or
 * inconsistent text is refused. One fully filled sample feeds all the tests, which clear or change
 * fields to reach the other states. The text tests pass format_journal output to parse_journal,
 * first whole, then cut, altered, or rebuilt line by line under a fresh check value. The disk
 * tests go through save_journal, journal_record_proved and journal_record_over, then look at the
 * path again with read_journal, which tells an absent journal from one it does not believe.
 */
#include "workspace/write_back_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tests/test_util.h"
#include "workspace/stream_digest.h"

namespace {

// Fills the optional parts too, so a test can reach a smaller journal by clearing fields. Names
// carry line feeds, a carriage return, backslashes and non-ASCII text because the format is line
// based: an unescaped line feed would split a field in two. The numbers include 0 and the largest
// 64-bit value. The path stays unset, so tests that save must set it.
WriteBackJournal sample_journal() {
  WriteBackJournal journal;
  journal.state = WriteBackState::PROVED;
  journal.time = "2026-12-16 08:30:00";
  journal.pak = "ws/pak/g\n\\n.pak";  // a line feed and a backslash-n in the name
  journal.pak_file = "ws/store/g\r.pak";
  journal.pak_bytes = {123456789, 0x0123456789abcdefULL};
  journal.copy = "ws/store/g\r.pak.打包前备份";
  journal.new_pak_bytes = FileDigest{987654321, 0xfedcba9876543210ULL};
  journal.kept = "ws/store/g\r.pak.恢复前的文件\n2";
  journal.tables = {{"Game/CSV/Item/Item Table.uasset", 1, 2}, {"a\\b", 0xffffffffffffffffULL, 0}};
  journal.entries = 20094;
  journal.found = {"Game/CSV/Item/Item Table.uasset", "Game/CSV/x\ny.uexp"};
  journal.rules = AppliedRules{0x0011223344556677ULL, "规则 1\n\\.txt"};
  return journal;
}

}  // namespace

// What is written is read back as it was, whatever its names hold; every state and a
// journal without copy or tables too.
TEST(WriteBackJournal, ReadsBackWhatItWrites) {
  WriteBackJournal with_all = sample_journal();
  WriteBackJournal bare = sample_journal();
  bare.state = WriteBackState::STARTED;
  bare.copy.clear();
  bare.tables.clear();
  bare.new_pak_bytes.reset();
  bare.kept.clear();
  bare.rules.reset();
  bare.entries.reset();
  bare.found.clear();
  WriteBackJournal over = sample_journal();
  over.state = WriteBackState::OVER;
  over.kept.clear();
  // A run ended by a signal after its PAK went back: no tables, no rules, how it ended.
  WriteBackJournal ended = bare;
  ended.state = WriteBackState::OVER;
  ended.ended = "SIGHUP\n";
  // Zero entries differs from an unset count: the entries line is still written and must come back
  // as 0, not as an empty optional.
  WriteBackJournal no_tables_found = sample_journal();
  no_tables_found.entries = 0;
  no_tables_found.found.clear();
  for (const WriteBackJournal& journal : {with_all, bare, over, ended, no_tables_found}) {
    const std::string text = format_journal(journal);
    // Counting line feeds proves that those inside names are escaped. The 14 covers the version
    // line, the check line, two tables and the other fields, with entries, found, rules and ended
    // added on top. The full sample gives 14 + 1 + 2 + 1 = 18 lines; the bare one gives 14 - 1 - 2
    // - 2 - 1 = 8.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              14 - (journal.copy.empty() ? 1 : 0) - (journal.tables.empty() ? 2 : 0) -
                  (journal.new_pak_bytes ? 0 : 2) - (journal.kept.empty() ? 1 : 0) + (journal.entries ? 1 : 0) +
                  static_cast<long>(journal.found.size()) + (journal.rules ? 1 : 0) +
                  (journal.ended.empty() ? 0 : 1));
    const auto back = parse_journal(text);
    // Must be an ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(journal, *back);
  }
}

// A torn or foreign file is never believed: every cut of a journal, every changed byte,
// another version, a field out of order or a line more.
TEST(WriteBackJournal, TornOrForeignTextIsNoJournal) {
  const std::string text = format_journal(sample_journal());
  // The longest cut drops just the final line feed, so even a complete check value is refused when
  // its line is not ended.
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    EXPECT_FALSE(parse_journal(text.substr(0, cut))) << cut;
  }
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::string changed = text;
    // Flipping the lowest bit guarantees a different byte at every position, for example '0'
    // becomes '1' and a line feed becomes 0x0b.
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EXPECT_FALSE(parse_journal(changed)) << at << ": " << changed;
  }
  // Texts whose check is right but whose fields are not a journal's.
  const std::string body = text.substr(0, text.rfind("check "));
  // Signs altered lines again the way the format does: a digest over everything before the check
  // line, as 16 zero-padded hex digits. The buffer holds those 16 plus the terminating null.
  // Without a matching check, the cases below would be refused before their fields mattered.
  const auto with_check = [](const std::string& lines) {
    StreamDigest digest;
    digest.add(lines);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest.value()));
    return lines + "check " + hex + "\n";
  };
  // Shows that the helper rebuilds a believed journal, so a later refusal comes from the changed
  // lines and not from a badly computed check.
  ASSERT_TRUE(parse_journal(with_check(body)));
  // Returns the whole line with its line feed, so it can be erased or inserted without joining
  // neighbours. The leading line feed and trailing space in the search keep "pak" from matching
  // "pak-size" or "new-pak-size". The key must exist: otherwise npos + 1 wraps to 0 and the
  // version line is returned.
  const auto line_of = [&](const std::string& key) {
    const std::size_t at = body.find("\n" + key + " ") + 1;
    return body.substr(at, body.find('\n', at) + 1 - at);
  };
  const auto without = [&](const std::string& line) {
    std::string rest = body;
    return rest.erase(rest.find(line), line.size());
  };
  // Moves the size line behind the digest line: the content is the same, and just the order is
  // wrong.
  std::string swapped = without(line_of("pak-size"));
  swapped.insert(swapped.find("pak-digest") + line_of("pak-digest").size(), line_of("pak-size"));
  const auto of_version = [](std::string lines, const std::string& version) {
    return lines.replace(0, std::string("rosekit-write-back 3").size(),
                         "rosekit-write-back " + version);
  };
  std::string kept_first = without(line_of("kept"));
  kept_first.insert(kept_first.find("new-pak-size"), line_of("kept"));
  // The first version has neither the new PAK's bytes nor a kept file; without them it is
  // believed still.
  const std::string first_version = of_version(without(line_of("kept")), "1");
  const std::size_t entries_at = body.find("\nentries ") + 1;
  // Cuts from the entries line up to the start of the rules line, which takes in both found lines
  // and the last line feed.
  const std::string entries_and_found = body.substr(entries_at, body.find("\nrules ") + 1 - entries_at);
  // Each string is erased as one block, so lines joined into one argument must be adjacent in the
  // body.
  const auto without_each = [&](const std::vector<std::string>& lines) {
    std::string rest = body;
    for (const std::string& line : lines) {
      rest.erase(rest.find(line), line.size());
    }
    return rest;
  };
  EXPECT_TRUE(parse_journal(with_check(of_version(
      without_each({line_of("new-pak-size") + line_of("new-pak-digest") + line_of("kept"), entries_and_found,
                    line_of("rules")}),
      "1"))));
  // The second version has neither entries, found nor rules; without them it is believed still.
  const auto second_version =
      parse_journal(with_check(of_version(without_each({entries_and_found, line_of("rules")}), "2")));
  ASSERT_TRUE(second_version);
  EXPECT_FALSE(second_version->entries);
  EXPECT_TRUE(second_version->found.empty());
  EXPECT_FALSE(second_version->rules);
  // Swaps the entries line for another in the same place, so that its value, not its position, is
  // what gets tested.
  const auto with_entries_line = [&](const std::string& line) {
    std::string text = body;
    return text.replace(text.find(line_of("entries")), line_of("entries").size(), line);
  };
  // Puts entries just before rules, and so behind the found lines it should precede.
  std::string found_first = without(line_of("entries"));
  found_first.insert(found_first.find("\nrules ") + 1, line_of("entries"));
  std::string entries_before_tables = without(line_of("entries"));
  entries_before_tables.insert(entries_before_tables.find("table "), line_of("entries"));
  std::string rules_first = without(line_of("rules"));
  rules_first.insert(rules_first.find("table "), line_of("rules"));
  // The started state keeps the tables, new PAK bytes and rules that belong to a proof, a
  // combination that must be refused.
  std::string started_with_rules = body;
  started_with_rules.replace(started_with_rules.find("state proved"), 12, "state started");
  std::string over_ended = body;
  over_ended.replace(over_ended.find("state proved"), 12, "state over");
  // An ended line is believed after rules once the state is over. This makes a sound base for the
  // cases below, where the ended line is empty, precedes rules, or appears while the state is
  // still proved.
  ASSERT_TRUE(parse_journal(with_check(over_ended + "ended SIGHUP\n")));
  // Besides wrong order, these cover absent, repeated and unknown lines, an unsupported version,
  // and fields newer than the stated version. The count must also be in plain form: "07" is
  // refused for its leading zero.
  for (const std::string& wrong :
       {swapped, body + "more\n", of_version(body, "4"), first_version, without(line_of("pak")),
        without(line_of("state")), body + "table 0 0 t\n", without(line_of("new-pak-digest")),
        kept_first, of_version(body, "2"), found_first, entries_before_tables, body + "entries 7\n",
        body + "found \n", with_entries_line("entries 07\n"), with_entries_line("entries x\n"), rules_first,
        started_with_rules, body + "ended SIGHUP\n", over_ended + "ended \n",
        over_ended + "ended SIGHUP\n" + line_of("rules"), body + line_of("rules")}) {
    EXPECT_FALSE(parse_journal(with_check(wrong))) << wrong;
  }
  // The check line must be the last one; a lone line feed after it is enough to be refused.
  EXPECT_FALSE(parse_journal(with_check(body) + "\n"));
  EXPECT_FALSE(parse_journal(""));
}

// The journal on disk: none, believed, or not believed (torn, foreign, too large, no file).
TEST(WriteBackJournal, OnDiskNoneBelievedOrNot) {
  ScopedTempDir dir;
  const std::string path = dir / "journal";
  EXPECT_EQ(JournalOnDisk::Kind::NONE, read_journal(path).kind);

  WriteBackJournal journal = sample_journal();
  journal.path = path;
  journal.state = WriteBackState::STARTED;
  journal.tables.clear();
  journal.new_pak_bytes.reset();
  journal.rules.reset();  // only a proof names its rule file
  std::string why;
  ASSERT_TRUE(save_journal(journal, why)) << why;
  JournalOnDisk found = read_journal(path);
  ASSERT_EQ(JournalOnDisk::Kind::BELIEVED, found.kind);
  EXPECT_EQ(journal, found.journal);

  // Goes from started through proved to over, so the tables and new PAK bytes recorded by the
  // proof must still be there at the end.
  ASSERT_TRUE(journal_record_proved(journal, {{"t", 1, 2}}, {5, 6}, why)) << why;
  ASSERT_TRUE(journal_record_over(journal, why)) << why;
  found = read_journal(path);
  EXPECT_EQ(WriteBackState::OVER, found.journal.state);
  EXPECT_EQ((std::vector<TableDigest>{{"t", 1, 2}}), found.journal.tables);  // proved: they stay
  EXPECT_EQ(std::optional<FileDigest>(FileDigest{5, 6}), found.journal.new_pak_bytes);
  EXPECT_EQ("", found.journal.kept);  // the PAK was put back, if at all

  // Sets the state back while tables are held in memory. Recording the end from here must drop
  // them, as the state and not the contents decides what is kept.
  journal.state = WriteBackState::STARTED;
  journal.tables = {{"t", 1, 2}};
  ASSERT_TRUE(journal_record_over(journal, why)) << why;
  EXPECT_TRUE(read_journal(path).journal.tables.empty());  // never proved: none
  EXPECT_FALSE(read_journal(path).journal.new_pak_bytes);

  const std::string text = format_journal(journal);
  // Each case overwrites the same path. The last keeps a complete journal at its start and adds 5
  // MiB behind it, so a good beginning does not earn belief.
  const struct {
    std::string name;
    std::string bytes;
  } not_believed[] = {
      {"torn", text.substr(0, text.size() / 2)},
      {"foreign", "my notes\n"},
      {"too large", text + std::string(5 << 20, 'x')},
  };
  for (const auto& c : not_believed) {
    SCOPED_TRACE(c.name);
    write_file(path, c.bytes);
    EXPECT_EQ(JournalOnDisk::Kind::NOT_BELIEVED, read_journal(path).kind);
  }
  // The file has to go first, because a directory cannot be created over it. Something that exists
  // but is no regular file counts as not believed, rather than as no journal.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(JournalOnDisk::Kind::NOT_BELIEVED, read_journal(path).kind);
}

// A link in the journal's place is replaced, never written through.
TEST(WriteBackJournal, LinkInItsPlaceIsReplaced) {
  ScopedTempDir dir;
  write_file(dir / "users", "the user's own file");
  std::filesystem::create_symlink(dir / "users", dir / "journal");
  WriteBackJournal journal = sample_journal();
  journal.path = dir / "journal";
  std::string why;
  ASSERT_TRUE(save_journal(journal, why)) << why;
  // is_symlink looks at the path itself without following it, so this fails if the link survived.
  // The next check shows that its target kept its bytes, and the last that a real journal now
  // stands in its place.
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "journal"));
  EXPECT_EQ("the user's own file", read_file(dir / "users"));
  EXPECT_EQ(JournalOnDisk::Kind::BELIEVED, read_journal(dir / "journal").kind);
}
