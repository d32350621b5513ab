// Whole runs on a PAK that the last proved write-back left: its item tables alone are
// unpacked, and the run gives what a whole unpack would; any difference (another PAK,
// other bytes, a table gone or no longer one, no proof) unpacks the whole PAK again.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "tests/phone_dir.h"
#include "workspace/write_back_journal.h"

namespace fs = std::filesystem;

namespace {

const std::string A1 = entry("101", 0x61616161), B1 = entry("202", 0x63636363);
const std::string A3 = entry("101", 0x66666666), B3 = entry("202", 0x67676767);
const std::string TABLE = "Game/CSV/Item/ItemTable.uasset";
const std::string WEAPONS = "Game/CSV/Item/Weapons/WeaponTable.uasset";
const std::string SWAP_AB = "[101, 202],\n";

// The game's PAK: two item tables among small files, one of which names an item path
// without being large enough to be a table.
Files shipped() {
  Files files = {{TABLE, item_table({A1, B1})}, {WEAPONS, item_table({B3, A3})}, {"Game/small.txt", "101 202"},
                 {"Game/CSV/Item/Note.txt", "/Game/CSV/Item short"}};
  for (int i = 0; i < 12; ++i) {
    files["Game/Maps/map" + std::to_string(i) + ".umap"] = repeat("map ", 50 + i);
  }
  return files;
}

// `files` after SWAP_AB: 101 and 202 trade places in both tables.
Files swapped(Files files) {
  if (files.count(TABLE) != 0) {
    files[TABLE] = item_table({B1, A1});
  }
  if (files.count(WEAPONS) != 0) {
    files[WEAPONS] = item_table({A3, B3});
  }
  return files;
}

// Records each call of the archive tool, after it ended, with the files in the folder
// given last (the unpack folder for the unpack step).
const std::string LOG_CALLS =
    "for last; do :; done; echo \"$* => $(find \"$last\" -type f 2>/dev/null | wc -l)\" >> calls.log\n";

// The first call of the archive tool in `log`: the unpack step's.
std::string first_call(const std::string& log) { return log.substr(0, log.find('\n')); }

std::string journal_path(const PhoneDir& t) { return t.dir_.workspace(std::string(WRITE_BACK_JOURNAL_NAME)); }

WriteBackJournal read_proof(const PhoneDir& t) {
  const JournalOnDisk found = read_journal(journal_path(t));
  EXPECT_EQ(JournalOnDisk::Kind::BELIEVED, found.kind) << found.why;
  return found.journal;
}

void save(const WriteBackJournal& journal) {
  std::string why;
  ASSERT_TRUE(save_journal(journal, why)) << why;
}

}  // namespace

// A swap proves the PAK; the next run, with the PAK as each case leaves it, takes the
// tables alone only when the PAK holds the bytes proved, and otherwise unpacks every file
// and finds the tables by their content, with the same result.
TEST(KnownPak, TablesAloneOnlyForTheBytesProved) {
  const Files game = shipped();
  const struct {
    std::string name;
    std::function<std::string(PhoneDir&, const std::string&)> change;  // the PAK the next run picks
    std::string line;     // the line of the unpack path taken
    Files expected;       // what that PAK holds after the next run
  } cases[] = {
      {"the PAK as proved", [](PhoneDir&, const std::string& pak) { return pak; },
       "PAK 与上次写入后相同，只解出 2 个物品表", game},
      {"another PAK with the same bytes",
       [&](PhoneDir& t, const std::string&) { return t.make_pak("another.pak", swapped(game)); },
       "解包全部文件（没有此PAK的写入记录）", game},
      {"a game update of the same size",
       [&](PhoneDir& t, const std::string&) {
         Files updated = swapped(game);
         updated["Game/small.txt"] = "101 203";
         fs::remove(t.dir_.workspace("pak/game.pak"));
         return t.make_pak("game.pak", updated);
       },
       "解包全部文件（PAK 与上次写入的不同）",
       [&] {
         Files updated = game;
         updated["Game/small.txt"] = "101 203";
         return updated;
       }()},
      {"a table removed from the PAK",
       [&](PhoneDir& t, const std::string&) {
         Files fewer = swapped(game);
         fewer.erase(WEAPONS);
         fs::remove(t.dir_.workspace("pak/game.pak"));
         return t.make_pak("game.pak", fewer);
       },
       "解包全部文件（PAK 与上次写入的不同）",
       [&] {
         Files fewer = game;
         fewer.erase(WEAPONS);
         return fewer;
       }()},
      {"a proof naming a table the PAK lacks",
       [](PhoneDir& t, const std::string& pak) {
         WriteBackJournal proof = read_proof(t);
         proof.found.push_back("Game/CSV/Item/Gone.uasset");
         save(proof);
         return pak;
       },
       "解包全部文件（物品表与上次的不同）", game},
      {"a proof naming a file that is no item table",
       [](PhoneDir& t, const std::string& pak) {
         WriteBackJournal proof = read_proof(t);
         proof.found.push_back("Game/CSV/Item/Note.txt");
         save(proof);
         return pak;
       },
       "解包全部文件（物品表与上次的不同）", game},
      {"no proof",
       [](PhoneDir& t, const std::string& pak) {
         fs::remove(journal_path(t));
         return pak;
       },
       "解包全部文件（没有此PAK的写入记录）", game},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PhoneDir t;
    const std::string pak = t.make_pak("game.pak", game);
    t.write_rules("r.txt", SWAP_AB);
    t.install_emulator("", LOG_CALLS);
    const RunResult first = t.run("\n1\n1\n");
    ASSERT_EQ(0, first.exit_code) << first.err << tail(first.out);
    EXPECT_NE(std::string::npos, first.out.find(pink_line("解包全部文件（没有此PAK的写入记录）"))) << tail(first.out);
    const WriteBackJournal proof = read_proof(t);
    EXPECT_EQ(game.size(), proof.entries.value_or(0));
    EXPECT_EQ((std::vector<std::string>{TABLE, WEAPONS}), proof.found);

    const std::string next = c.change(t, pak);
    fs::remove(t.dir_ / "calls.log");
    const RunResult result = t.run("\n1\n1\n");  // "another.pak" comes before "game.pak"
    ASSERT_EQ(0, result.exit_code) << result.err << tail(result.out);
    ASSERT_TRUE(ends_with(result.out, closing_banner())) << tail(result.out);
    EXPECT_NE(std::string::npos, result.out.find(pink_line(c.line))) << tail(result.out);
    // A proof whose tables do not come out as proved is tried first, with its own line.
    const bool known = c.line.find("只解出") != std::string::npos;
    const bool tried = c.line.find("物品表与上次的不同") != std::string::npos;
    EXPECT_EQ(known || tried ? 1u : 0u, count_of(result.out, "PAK 与上次写入后相同，只解出 ")) << tail(result.out);
    EXPECT_EQ(known ? 0u : 1u, count_of(result.out, "解包全部文件")) << tail(result.out);
    std::string calls = read_file(t.dir_ / "calls.log");
    EXPECT_EQ(known || tried, first_call(calls).find(" -f ") != std::string::npos) << calls;
    if (tried) {
      calls.erase(0, calls.find('\n') + 1);
    }
    const std::string unpack = first_call(calls);
    EXPECT_EQ(known, unpack.find(" -f ") != std::string::npos) << unpack;
    // The unpack step's own folder held the two tables alone, or every file of the PAK.
    const std::vector<std::string> tables =
        c.expected.count(WEAPONS) != 0 ? std::vector<std::string>{TABLE, WEAPONS} : std::vector<std::string>{TABLE};
    const std::size_t unpacked = known ? tables.size() : c.expected.size();
    EXPECT_NE(std::string::npos, unpack.find("=> " + std::to_string(unpacked))) << unpack;
    EXPECT_NE(std::string::npos,
              result.out.find(success_line("找到 " + std::to_string(tables.size()) + " 个符合条件的文件")))
        << tail(result.out);
    EXPECT_TRUE(c.expected == t.unpack(next)) << tail(result.out);
    // The proof of this run names the same entries and tables, counted or carried over.
    const WriteBackJournal again = read_proof(t);
    EXPECT_EQ(c.expected.size(), again.entries.value_or(0));
    EXPECT_EQ(tables, again.found);
  }
}
