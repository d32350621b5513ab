#include "workspace/read_back.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/test_util.h"

namespace fs = std::filesystem;

TEST(ReadBackFilter, OneWildcardPerNameAndNoSeparatorInside) {
  const struct {
    std::vector<std::string> entries;
    std::string filter;
  } cases[] = {
      {{"Game/CSV/ItemTable.uexp"}, "*ItemTable.uexp"},
      {{"A/ItemTable.uexp", "B/ItemTable.uexp", "Other.uexp"}, "*ItemTable.uexp,*Other.uexp"},
      {{"Game/a,b.uexp"}, "*a?b.uexp"},
      {{"Game/Item\nTable.uasset", "x/ a;b|c\r\t\"{}.uexp "}, "*Item?Table.uasset,*?a?b?c?????.uexp?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    std::vector<WrittenTable> tables;
    for (const auto& entry : c.entries) {
      tables.push_back({entry, "copy"});
    }
    EXPECT_EQ(c.filter, read_back_filter(tables));
  }
}

namespace {

// A run folder whose ./qemu-i386 stands in for the archive tool's unpack: it logs its
// arguments, runs `behaviour` (with $pak, $out and $filtered set) and copies the folder
// "pak-content" into the output folder.
struct FakeUnpack {
  explicit FakeUnpack(const std::string& behaviour) {
    write_file(dir / "qemu-i386",
               "#!/bin/sh\necho \"$@\" >> calls.log\nfiltered=no; [ \"$2\" = -f ] && filtered=yes\n"
               "eval out=\\${$#}\n" + behaviour + "\ncp -R pak-content/. \"$out\"\n");
    ::chmod((dir / "qemu-i386").c_str(), 0755);
    fs::create_directories(dir / "pak-content/Game/CSV");
    fs::create_directories(dir / "pack/Game/CSV");
  }

  // The read-back of `tables` run in the folder, in a child process (it changes folder);
  // each table's result as "=" (equal) or "x" and the size of its entry in the PAK ("-"
  // when there is none), then "|", the error, "|" and the tail.
  std::string read_back(const std::vector<WrittenTable>& tables) {
    const auto child = run_in_child([&] {
      if (::chdir(dir.path().c_str()) != 0) {
        return 1;
      }
      const ReadBack result = read_back_tables("some.pak", tables, "dat/.read-back/", 10);
      std::string line;
      for (const auto& table : result.tables) {
        line += table.equal ? "=" : "x" + (table.in_pak ? std::to_string(table.in_pak->size) : "-");
      }
      std::cout << line << "|" << (result.ran ? "ran" : result.error) << "|" << result.output_tail
                << (result.proved() ? "|proved" : "") << std::flush;
      return fs::exists("dat/.read-back") ? 2 : 0;
    });
    EXPECT_EQ(0, child.exit_code) << "the folder stayed";
    return child.output;
  }

  ScopedTempDir dir;
};

const std::vector<WrittenTable> TABLES = {{"Game/CSV/ItemTable.uexp", "pack/Game/CSV/ItemTable.uexp"},
                                          {"Game/CSV/Other.uexp", "pack/Game/CSV/Other.uexp"}};

}  // namespace

TEST(ReadBackTables, ComparesEachEntryWithItsOwnCopy) {
  const struct {
    std::string name;
    std::string behaviour;
    std::string unpacked_other;  // "" for none
    std::string result;
  } cases[] = {
      {"both equal", "", "other", "==|ran||proved"},
      {"one written otherwise", "", "old other", "=x9|ran|"},
      {"one not written", "", "", "=x-|ran|"},
      {"filter refused: a failed read-back",
       "[ $filtered = yes ] && { echo 'unknown option -f'; exit 2; }", "other",
       "x-x-|解包返回码：2|unknown option -f\n"},
      {"unpack fails", "echo 'cannot open'; exit 1", "other", "x-x-|解包返回码：1|cannot open\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUnpack t(c.behaviour);
    fs::create_directories(t.dir / "dat");
    write_file(t.dir / "pak-content/Game/CSV/ItemTable.uexp", "table");
    write_file(t.dir / "pack/Game/CSV/ItemTable.uexp", "table");
    write_file(t.dir / "pack/Game/CSV/Other.uexp", "other");
    if (!c.unpacked_other.empty()) {
      write_file(t.dir / "pak-content/Game/CSV/Other.uexp", c.unpacked_other);
    }
    EXPECT_EQ(c.result, t.read_back(TABLES));
    // One filtered unpack, whatever it gives: never a second one.
    EXPECT_EQ("quickbms -f *ItemTable.uexp,*Other.uexp 解包.bms some.pak dat/.read-back/\n",
              read_file(t.dir / "calls.log"));
  }
}

// A folder left by a killed read-back is emptied first: what it held proves nothing.
TEST(ReadBackTables, LeftoversOfAnEarlierReadBackProveNothing) {
  FakeUnpack t("");
  fs::create_directories(t.dir / "dat/.read-back/Game/CSV");
  write_file(t.dir / "dat/.read-back/Game/CSV/ItemTable.uexp", "table");
  write_file(t.dir / "pack/Game/CSV/ItemTable.uexp", "table");
  EXPECT_EQ("x-|ran|", t.read_back({TABLES[0]}));
}
