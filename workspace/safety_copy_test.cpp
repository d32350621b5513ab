#include "workspace/safety_copy.h"

#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "tests/test_util.h"
#include "workspace/file_io.h"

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

std::string temporary_of(const std::string& name, const std::string& letters = "Ab12Cd") {
  return "." + temporary_stem_for(name) + ".rosekit-tmp-" + letters;
}

}  // namespace

// What start-up does with what a killed re-import left beside a PAK: whatever may be the
// only good copy of the PAK is put back, the rest goes, and at most one older PAK stays.
TEST(RecoverPakFolder, PutsBackWhatMayBeTheOnlyGoodCopyAndKeepsAtMostOneReplacedFile) {
  const std::string long_name = std::string(226, 'n') + ".pak";  // 230 bytes
  const struct {
    std::string name;
    std::string pak_name;
    Files before;
    std::string pak_after;
    Files after;  // every entry of the folder but the PAK
    std::string says;
  } cases[] = {
      {"copy, PAK damaged", "g.pak", {{"g.pak", "damaged"}, {"g.pak.打包前备份", PAK}}, PAK,
       {{"g.pak.恢复前的文件", "damaged"}},
       "上次运行在打包时中断，已用打包前备份恢复PAK文件: g.pak（原来的文件已改名为 g.pak.恢复前的文件）"},
      {"copy, PAK untouched: nothing more is kept", "g.pak", {{"g.pak", PAK}, {"g.pak.打包前备份", PAK}}, PAK, {},
       "上次运行在打包时中断，已用打包前备份恢复PAK文件: g.pak"},
      {"an earlier replaced file gives way", "g.pak",
       {{"g.pak", "damaged"}, {"g.pak.打包前备份", PAK}, {"g.pak.恢复前的文件", "older"}}, PAK,
       {{"g.pak.恢复前的文件", "damaged"}}, "原来的文件已改名为 g.pak.恢复前的文件"},
      {"complete temporary, PAK damaged", "g.pak", {{"g.pak", "damaged"}, {temporary_of("g.pak.打包前备份"), PAK}},
       PAK, {{"g.pak.恢复前的文件", "damaged"}}, "已用打包前备份恢复PAK文件: g.pak"},
      {"temporary cut short, PAK untouched", "g.pak",
       {{"g.pak", PAK}, {temporary_of("g.pak.打包前备份"), PAK.substr(0, 70000)}}, PAK, {}, ""},
      {"temporary equal to the PAK", "g.pak", {{"g.pak", PAK}, {temporary_of("g.pak.打包前备份"), PAK}}, PAK, {}, ""},
      {"a re-import that succeeded stays", "g.pak", {{"g.pak", "new"}, {".g.pak.rosekit-used", PAK}}, "new", {}, ""},
      {"the archive tool's temporary goes", "g.pak", {{"g.pak", PAK}, {".g.pak.rkpak-tmp-Zx78Cv", "half"}}, PAK, {}, ""},
      {"earlier versions' names stay", "g.pak",
       {{"g.pak", PAK}, {"g.pak.打包前备份.tmpPo90Iu", "half"}, {"笔记.tmp202401", "note"}}, PAK,
       {{"g.pak.打包前备份.tmpPo90Iu", "half"}, {"笔记.tmp202401", "note"}}, ""},
      {"a 230-byte name, untouched", long_name,
       {{long_name, PAK}, {fitting_name("", long_name, ".打包前备份"), PAK},
        {temporary_of(fitting_name("", long_name, ".打包前备份")), PAK.substr(0, 5)}},
       PAK, {}, "已用打包前备份恢复PAK文件: " + long_name},
      {"a 238-byte name, damaged", std::string(234, 'n') + ".pak",
       {{std::string(234, 'n') + ".pak", "damaged"}, {fitting_name("", std::string(234, 'n') + ".pak", ".打包前备份"), PAK}},
       PAK, {{fitting_name("", std::string(234, 'n') + ".pak", ".恢复前的文件"), "damaged"}}, "原来的文件已改名为"},
      {"a name that drives the terminal", "g\x1b[2J.pak", {{"g\x1b[2J.pak", PAK}, {"g\x1b[2J.pak.打包前备份", PAK}}, PAK,
       {}, "恢复PAK文件: g\\x1b[2J.pak"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    for (const auto& [name, bytes] : c.before) {
      write_file(dir / name, bytes);
    }
    CoutCapture out;
    recover_pak_folder(dir.path());
    EXPECT_EQ(c.pak_after, read_file_quietly(dir / c.pak_name));
    std::set<std::string> expected = {c.pak_name};
    for (const auto& [name, bytes] : c.after) {
      expected.insert(name);
      EXPECT_EQ(bytes, read_file_quietly(dir / name)) << name;
    }
    EXPECT_EQ(expected, names_in(dir.path()));
    if (c.says.empty()) {
      EXPECT_EQ("", out.text());
    } else {
      EXPECT_NE(std::string::npos, out.text().find(c.says)) << out.text();
    }
  }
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
