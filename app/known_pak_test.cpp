/*
 * Tests when a PAK counts as known, which files count as item tables, and how the noted number of
 * entries is looked up. The first test writes a PAK, builds a journal that proves it, and then
 * spoils one condition per case to see the matching reason come back. The second writes files just
 * inside and just outside the size and pattern rule. The last works on the process-wide note
 * alone, without a PAK on disk.
 */
#include "app/known_pak.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/target_search.h"
#include "tests/test_util.h"
#include "workspace/write_back_journal.h"

namespace {

// 3016 bytes, 3000 of one letter and 16 of text, so a byte in the middle can change while the size
// stays the same.
const std::string PAK_BYTES = std::string(3000, 'p') + "bytes of the PAK";

// A journal of a proved write-back into `pak` that left `bytes`.
WriteBackJournal proof_of(const std::string& journal_path, const std::string& pak, const std::string& bytes) {
  WriteBackJournal journal;
  journal.path = journal_path;
  journal.state = WriteBackState::OVER;
  journal.time = "2026-12-18 07:00:00";
  journal.pak = pak;
  journal.pak_file = pak;
  journal.pak_bytes = {1, 2};
  std::string why;
  // Reads the file on disk, so `pak` must be written before this is called; `bytes` serves only to
  // check its size.
  journal.new_pak_bytes = digest_of_file(pak, why).value();
  EXPECT_EQ(bytes.size(), journal.new_pak_bytes->size) << why;
  journal.tables = {{"Game/CSV/Item/ItemTable.uasset", 1, 2}};
  journal.entries = 9914;
  // Holds one table more than `journal.tables`, so a known_pak that returned the tables written
  // instead of those found would fail the test.
  journal.found = {"Game/CSV/Item/ItemTable.uasset", "Game/CSV/Item/Weapons/WeaponTable.uasset"};
  return journal;
}

}  // namespace

// The proof is taken only for the PAK it names, holding the bytes it proved, with its
// entries and tables; everything else says why the whole PAK is unpacked.
TEST(KnownPak, OnlyThePakProvedWithItsBytes) {
  ScopedTempDir dir;
  const std::string pak = dir / "game.pak";
  const std::string journal_path = dir / "journal";
  write_file(pak, PAK_BYTES);
  const WriteBackJournal proof = proof_of(journal_path, pak, PAK_BYTES);

  std::string flipped = PAK_BYTES;
  // Same size as the proved bytes, so the size check passes and only the digest can tell the
  // difference.
  flipped[1500] = 'q';
  const struct {
    std::string name;
    std::function<void(WriteBackJournal&)> journal;  // how the journal differs; none: no journal
    std::string pak_bytes;                           // what the PAK holds; "" for no PAK
    std::string why;                                 // "" when known
  } cases[] = {
      {"the bytes proved", [](WriteBackJournal&) {}, PAK_BYTES, ""},
      {"no journal", nullptr, PAK_BYTES, std::string(NO_PROOF_OF_PAK)},
      {"a journal of another PAK", [&](WriteBackJournal& j) { j.pak = dir / "other.pak"; }, PAK_BYTES,
       std::string(NO_PROOF_OF_PAK)},
      {"no proof", [](WriteBackJournal& j) { j.new_pak_bytes.reset(); }, PAK_BYTES, std::string(NO_PROOF_OF_PAK)},
      {"a write-back under way", [](WriteBackJournal& j) { j.state = WriteBackState::STARTED; }, PAK_BYTES,
       std::string(NO_PROOF_OF_PAK)},
      {"a proof without entries", [](WriteBackJournal& j) { j.entries.reset(); }, PAK_BYTES,
       std::string(NO_PROOF_OF_PAK)},
      {"a proof without tables", [](WriteBackJournal& j) { j.found.clear(); }, PAK_BYTES,
       std::string(NO_PROOF_OF_PAK)},
      {"a PAK of another size", [](WriteBackJournal&) {}, PAK_BYTES + "x", std::string(PAK_NOT_AS_PROVED)},
      {"a byte changed", [](WriteBackJournal&) {}, flipped, std::string(PAK_NOT_AS_PROVED)},
      {"no PAK", [](WriteBackJournal&) {}, "", std::string(PAK_UNREADABLE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the case that has no journal would read the one saved by the case before it.
    std::filesystem::remove(journal_path);
    if (c.journal) {
      // Each case changes its own copy, so a field reset in one does not carry over to the next.
      WriteBackJournal journal = proof;
      c.journal(journal);
      std::string why;
      ASSERT_TRUE(save_journal(journal, why)) << why;
    }
    // Cleared for each case, so that empty `pak_bytes` really means no file at the path.
    std::filesystem::remove(pak);
    if (!c.pak_bytes.empty()) {
      write_file(pak, c.pak_bytes);
    }
    std::string why;
    const auto known = known_pak(pak, journal_path, why);
    // For a known PAK `why` is not compared; the next line then demands a result.
    EXPECT_EQ(c.why, c.why.empty() ? "" : why);
    ASSERT_EQ(c.why.empty(), known.has_value());
    if (known) {
      EXPECT_EQ(9914u, known->entries);
      EXPECT_EQ(proof.found, known->tables);
    }
  }
}

// The rule of the table search, at its edges.
TEST(KnownPak, ItemTableByTheSearchRule) {
  ScopedTempDir dir;
  // The smallest size accepted. The first case has exactly this many bytes and must pass, while "a
  // byte short" has the whole pattern in one byte less and must fail.
  const std::size_t least = std::size_t{ITEM_TABLE_MIN_SIZE_KB} * 1024;
  const std::string pattern(ITEM_TABLE_PATTERN);
  const struct {
    std::string name;
    std::string bytes;
    bool table;
  } cases[] = {
      {"the least size, the pattern at the end", std::string(least - pattern.size(), 'x') + pattern, true},
      {"the pattern at the start", pattern + std::string(least, 'x'), true},
      {"a byte short", std::string(least - 1 - pattern.size(), 'x') + pattern, false},
      {"large, without the pattern", std::string(least * 2, 'x'), false},
      {"the pattern cut", std::string(least, 'x') + pattern.substr(0, pattern.size() - 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "t", c.bytes);
    EXPECT_EQ(c.table, is_item_table(dir / "t"));
  }
  std::filesystem::create_directory(dir / "folder");
  // A folder fails the test for a regular file, and a missing path fails at lstat.
  EXPECT_FALSE(is_item_table(dir / "folder"));
  EXPECT_FALSE(is_item_table(dir / "missing"));
}

// The entries noted for the PAK unpacked stand for it alone; another PAK's count is the
// unpack folder's files.
TEST(KnownPak, EntriesNotedForThePakUnpacked) {
  // No file is needed at this path, as the note is matched by the text of the path.
  note_unpacked_entries("ws/pak/game.pak", 20094);
  EXPECT_EQ(20094u, unpacked_entries("ws/pak/game.pak"));
  // The number here depends on what the unpack folder holds, so the test asks only that the note
  // for the other PAK is not used.
  EXPECT_NE(20094u, unpacked_entries("ws/pak/other.pak"));
  // A second note replaces the first, so the count that follows is 3 and not a sum.
  note_unpacked_entries("ws/pak/game.pak", 3);
  EXPECT_EQ(3u, unpacked_entries("ws/pak/game.pak"));
}
