#include "workspace/kept_tables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/test_util.h"
#include "workspace/checked_text.h"
#include "workspace/stream_digest.h"

namespace fs = std::filesystem;

namespace {

const std::string T1 = "2026-12-01 10:00:00", T2 = "2026-12-02 11:00:00";
const std::string TABLE = "Game/CSV/ItemTable.uexp", OTHER = "Game/CSV/Other Table.uexp";

// What the first run on a PAK keeps: it changed TABLE from 1 to 2.
KeptTables after_first_run() {
  return {.pak = "game.pak",
          .originals = {{TABLE, 1, T1}},
          .last_time = T1,
          .last = {{TABLE, 1, 2}},
          .written = {2}};
}

std::uint64_t digest_of(std::string_view bytes) {
  StreamDigest digest;
  digest.add(bytes);
  return digest.value();
}

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) {
    names.insert(item.path().filename().string());
  }
  return names;
}

}  // namespace

// What each kind of proved run leaves kept: the original stays the first bytes the tool
// did not write, the last run is replaced by this one, and what it wrote is remembered.
TEST(KeptAfterProvedRun, Cases) {
  const KeptTables none = {.pak = "game.pak"};
  KeptTables second_kept = after_first_run();
  second_kept.last = {{TABLE, 2, 3}};
  second_kept.last_time = T2;
  second_kept.written = {2, 3};
  const struct {
    std::string name;
    KeptTables before;
    std::vector<TableDigest> written;
    KeptTables expected;
    std::vector<std::string> new_originals;
    std::string time = T2;
  } cases[] = {
      {"first run", none, {{TABLE, 1, 2}}, after_first_run(), {}, T1},
      {"second run", after_first_run(), {{TABLE, 2, 3}}, second_kept, {}},
      {"a game update: bytes neither original nor written",
       after_first_run(),
       {{TABLE, 9, 10}},
       {.pak = "game.pak",
        .originals = {{TABLE, 9, T2}},
        .last_time = T2,
        .last = {{TABLE, 9, 10}},
        .written = {2, 10}},
       {TABLE}},
      {"originals put back",
       second_kept,
       {{TABLE, 3, 1}},
       {.pak = "game.pak",
        .originals = {{TABLE, 1, T1}},
        .last_time = T2,
        .last = {{TABLE, 3, 1}},
        .written = {2, 3, 1}},
       {}},
      {"bytes an earlier run wrote are no original",
       second_kept,
       {{TABLE, 2, 4}},
       {.pak = "game.pak",
        .originals = {{TABLE, 1, T1}},
        .last_time = T2,
        .last = {{TABLE, 2, 4}},
        .written = {2, 3, 4}},
       {}},
      {"a second table joins; an unchanged one is no part of the run",
       after_first_run(),
       {{TABLE, 2, 2}, {OTHER, 5, 6}},
       {.pak = "game.pak",
        .originals = {{TABLE, 1, T1}, {OTHER, 5, T2}},
        .last_time = T2,
        .last = {{OTHER, 5, 6}},
        .written = {2, 6}},
       {}},
      {"bytes the tool wrote are never a first original",
       {.pak = "game.pak", .written = {7}},
       {{TABLE, 7, 8}},
       {.pak = "game.pak", .last_time = T2, .last = {{TABLE, 7, 8}}, .written = {7, 8}},
       {}},
      {"a write that comes back is remembered once, as the newest",
       second_kept,
       {{TABLE, 3, 2}},
       {.pak = "game.pak",
        .originals = {{TABLE, 1, T1}},
        .last_time = T2,
        .last = {{TABLE, 3, 2}},
        .written = {3, 2}},
       {}},
      {"a table found and left follows a game update of its original",
       after_first_run(),
       {{TABLE, 9, 9}, {OTHER, 5, 6}},
       {.pak = "game.pak",
        .originals = {{TABLE, 9, T2}, {OTHER, 5, T2}},
        .last_time = T2,
        .last = {{OTHER, 5, 6}},
        .written = {2, 6}},
       {TABLE}},
      {"a table found and left gets no original of its own: it is the game's",
       after_first_run(),
       {{OTHER, 5, 5}, {TABLE, 2, 3}},
       second_kept,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> new_originals;
    EXPECT_EQ(format_kept_tables(c.expected), format_kept_tables(kept_after_proved_run(
                                                  c.before, c.written, c.time, &new_originals)));
    EXPECT_EQ(c.new_originals, new_originals);
  }
}

TEST(KeptAfterProvedRun, RemembersABoundedNumberOfWrites) {
  KeptTables kept = after_first_run();
  for (std::uint64_t run = 0; run < REMEMBERED_WRITES + 50; ++run) {
    kept = kept_after_proved_run(kept, {{TABLE, run + 2, run + 3}}, T2);
  }
  ASSERT_EQ(REMEMBERED_WRITES, kept.written.size());
  EXPECT_EQ(REMEMBERED_WRITES + 52, kept.written.back());
  EXPECT_EQ((std::vector<KeptVersion>{{TABLE, 1, T1}}), kept.originals);
}

// What the last write-back was goes with it: the run and a swap's rule file; a run that
// changed nothing leaves none.
TEST(KeptAfterProvedRun, NamesWhatTheLastWriteBackWas) {
  const KeptTables swapped = kept_after_proved_run({.pak = "game.pak"}, {{TABLE, 1, 2}}, T1, nullptr,
                                                   KeptRun::SWAP, "r.txt");
  EXPECT_EQ(KeptRun::SWAP, swapped.last_run);
  EXPECT_EQ("r.txt", swapped.last_rules);
  const KeptTables undone = kept_after_proved_run(swapped, {{TABLE, 2, 1}}, T2, nullptr, KeptRun::UNDO, "r.txt");
  EXPECT_EQ(KeptRun::UNDO, undone.last_run);
  EXPECT_EQ("", undone.last_rules) << "only a swap has a rule file";
  EXPECT_EQ(T2, undone.last_time);
  const KeptTables nothing = kept_after_proved_run(undone, {{TABLE, 1, 1}}, T2, nullptr, KeptRun::SWAP, "r.txt");
  EXPECT_EQ("", nothing.last_time);
  EXPECT_EQ(KeptRun::RUN, nothing.last_run);
  EXPECT_EQ("", nothing.last_rules);
}

// A list of version 1 is still read, its last write-back of no known kind; it is written
// again as version 2.
TEST(KeptTablesList, ReadsTheFirstVersion) {
  std::string text = "rosekit-kept-tables 1\npak game.pak\noriginal 0000000000000001 " + T1 + " " + TABLE +
                     "\nlast " + T1 + "\nbefore 0000000000000001 0000000000000002 " + TABLE +
                     "\nwritten 0000000000000002\n";
  text += "check " + hex64(digest_of(text)) + "\n";
  const auto read = parse_kept_tables(text);
  ASSERT_TRUE(read) << text;
  KeptTables expected = after_first_run();
  expected.version = 1;
  EXPECT_EQ(expected, *read);
  EXPECT_EQ(KeptRun::RUN, read->last_run);
  const std::string again = format_kept_tables(*read);
  EXPECT_EQ("rosekit-kept-tables 2\n", again.substr(0, 22));
  EXPECT_NE(std::string::npos, again.find("\nwhat run\n")) << again;
  // A version 1 text never holds the lines of version 2.
  std::string with_what = "rosekit-kept-tables 1\npak game.pak\nlast " + T1 + "\nwhat swap\n";
  with_what += "check " + hex64(digest_of(with_what)) + "\n";
  EXPECT_FALSE(parse_kept_tables(with_what));
}

// What is written is read back as it was, whatever the names hold; a torn or changed
// text is never believed.
TEST(KeptTablesList, ReadsBackWhatItWritesAndNothingTorn) {
  KeptTables kept = after_first_run();
  kept.pak = "g\n\\n.pak";
  kept.originals.push_back({"a\\b\rc", 0xffffffffffffffffULL, T2});
  kept.last_run = KeptRun::SWAP;
  kept.last_rules = "规则 1\n.txt";
  KeptTables redone = after_first_run();
  redone.last_run = KeptRun::REDO;
  const KeptTables bare = {.pak = "game.pak", .originals = {{TABLE, 1, T1}}, .written = {2}};
  for (const KeptTables& each : {kept, redone, bare}) {
    const std::string text = format_kept_tables(each);
    ASSERT_EQ(each, parse_kept_tables(text)) << text;
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
      EXPECT_FALSE(parse_kept_tables(text.substr(0, cut))) << cut;
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
      std::string changed = text;
      changed[at] = static_cast<char>(changed[at] ^ 0x01);
      EXPECT_FALSE(parse_kept_tables(changed)) << at;
    }
  }
}

// Kept bytes are written once per digest and checked; after a save only the versions the
// list names stay, so what a run that was not proved kept goes with the next save.
TEST(KeptTablesFolder, KeepsOnlyTheVersionsTheListNames) {
  ScopedTempDir dir;
  const std::string folder = kept_tables_folder(dir / "还原", "ws/pak/game.pak");
  EXPECT_EQ(dir / "还原/game.pak", folder);
  const std::string shipped = "shipped bytes", swapped = "swapped bytes", third = "third bytes";
  for (const std::string& bytes : {shipped, swapped, third}) {
    write_file(dir / bytes, bytes);
  }
  std::string why;
  EXPECT_EQ(KeptOnDisk::Kind::NONE, read_kept_tables(folder).kind);

  // A copy whose bytes are not those of the digest does not stay.
  EXPECT_FALSE(keep_table_bytes(folder, dir / shipped, digest_of(swapped), why));
  EXPECT_FALSE(fs::exists(kept_bytes_path(folder, digest_of(swapped))));

  ASSERT_TRUE(keep_table_bytes(folder, dir / shipped, digest_of(shipped), why)) << why;
  const KeptTables first = kept_after_proved_run(
      {.pak = "game.pak"}, {{TABLE, digest_of(shipped), digest_of(swapped)}}, T1);
  ASSERT_TRUE(save_kept_tables(folder, first, why)) << why;
  const KeptOnDisk read = read_kept_tables(folder);
  ASSERT_EQ(KeptOnDisk::Kind::BELIEVED, read.kind) << read.why;
  EXPECT_EQ(first, read.kept);
  EXPECT_EQ(shipped, read_file(kept_bytes_path(folder, digest_of(shipped))));

  // A run that kept its bytes and was not proved: the list stays as it was.
  ASSERT_TRUE(keep_table_bytes(folder, dir / third, digest_of(third), why)) << why;
  EXPECT_EQ(first, read_kept_tables(folder).kept);

  // The next proved run: the original and this run's bytes before; the unproved ones go.
  ASSERT_TRUE(keep_table_bytes(folder, dir / swapped, digest_of(swapped), why)) << why;
  const KeptTables second =
      kept_after_proved_run(first, {{TABLE, digest_of(swapped), digest_of(third)}}, T2);
  ASSERT_TRUE(save_kept_tables(folder, second, why)) << why;
  const std::set<std::string> expected = {
      "清单", fs::path(kept_bytes_path(folder, digest_of(shipped))).filename().string(),
      fs::path(kept_bytes_path(folder, digest_of(swapped))).filename().string()};
  EXPECT_EQ(expected, names_in(folder));

  // A torn list is not believed.
  write_file(folder + "/清单", format_kept_tables(second).substr(0, 40));
  EXPECT_EQ(KeptOnDisk::Kind::NOT_BELIEVED, read_kept_tables(folder).kind);
}
