// Whole runs against the real archive tool that the phone uses (QuickBMS, a static i386
// build run by the real qemu-i386), on small compressed archives: what the run writes must
// read back from the PAK, entries stored flat or under folders, and what the real tool
// refuses must leave the PAK as it was.
#include <filesystem>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/engine_oracle.h"
#include "tests/phone_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string REAL_TOOL_DIR = REAL_QUICKBMS_DIR;

// Why the real archive tool cannot run here, or "".
std::string why_no_real_tool() {
  if (::access((REAL_TOOL_DIR + "/quickbms").c_str(), R_OK) != 0) {
    return "the real archive tool is not in " + REAL_TOOL_DIR + " (ROSEKIT_REAL_QUICKBMS_DIR)";
  }
  if (std::string(QEMU_I386).empty()) {
    return "qemu-i386-static is missing (Debian package qemu-user-static)";
  }
  if (std::system("python3 -c '' 2>/dev/null") != 0) {
    return "python3, which makes the test archives, is missing";
  }
  return "";
}

// A run folder as on the phone with the real archive tool: ./qemu-i386, ./quickbms and
// its script rkz.bms as both 解包.bms and 打包.bms, and a PAK of the test format.
class RealToolDir {
 public:
  explicit RealToolDir(const std::string& folder) {
    fs::create_directories(dir_.workspace("pak"));
    fs::create_directories(dir_.workspace("配置"));
    fs::create_symlink(QEMU_I386, dir_ / "qemu-i386");
    fs::create_symlink(REAL_TOOL_DIR + "/quickbms", dir_ / "quickbms");
    for (const char* script : {"解包.bms", "打包.bms"}) {
      fs::copy_file(REAL_TOOL_DIR + "/rkz.bms", dir_ / script);
    }
    const std::string make = "python3 " + REAL_TOOL_DIR + "/make_rkz.py " + pak() + " " + (dir_ / "ids.txt") +
                             " --ids 200" + (folder.empty() ? "" : " --folder " + folder);
    EXPECT_EQ(0, std::system(make.c_str())) << make;
    std::istringstream ids(read_file(dir_ / "ids.txt"));
    for (std::string id; ids >> id;) {
      ids_.push_back(id);
    }
  }

  std::string pak() const { return dir_.workspace("pak/game.pak"); }
  const std::vector<std::string>& ids() const { return ids_; }

  // The entries of the PAK, unpacked by the real archive tool outside the workspace.
  Files unpack() const {
    const std::string out = dir_ / "check-unpack";
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string cmd = "cd " + dir_.path() + " && ./qemu-i386 quickbms 解包.bms " + pak() + " " + out +
                            "/ >/dev/null 2>&1 </dev/null";
    EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
    Files files = read_tree(out);
    fs::remove_all(out);
    return files;
  }

  // A whole run with the menus answered: the PAK, the first rule file. The real re-import
  // limit (120 s) stands behind a harness limit well below it.
  RunResult run(const std::string& rules, RunOptions options = {}) {
    write_file(dir_.workspace("配置/r.txt"), rules);
    options.limit = std::chrono::seconds(100);
    return dir_.run(patient_tool(), "\n1\n1\n", options);
  }

  RunDir dir_;

 private:
  std::vector<std::string> ids_;
};

}  // namespace

// A swap of entries stored flat, and of entries under folders as game archives keep them
// (a re-import that matches by path needs the copy at the entry's path): each is read back
// equal, the banner follows, and the PAK unpacked again holds exactly the swapped table.
// The real archive tool rewrites the PAK in place and never syncs it: the tool does, before
// the proof, and the proof comes before the copy goes.
TEST(RealArchiveTool, SwapIsReadBackEqualForFlatAndFolderArchives) {
  if (const std::string why = why_no_real_tool(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  for (const std::string folder : {"", "Game/CSV/"}) {
    SCOPED_TRACE("entries under \"" + folder + "\"");
    RealToolDir t(folder);
    const Files before = t.unpack();
    const std::string table = folder + "ItemTable.uexp";
    ASSERT_EQ(1u, before.count(table));
    const ConfigPairs rules = {{t.ids()[0], t.ids()[1]}, {t.ids()[2], t.ids()[3]}};
    // The table's rows name each identifier twice within a few bytes: windows that overlap.
    const auto [swapped, places] =
        oracle_painted_replace(before.at(table), oracle_replace_map(before.at(table), rules));
    ASSERT_GT(places, 0u);

    const std::string log = t.dir_ / "calls.log";
    const RunResult result =
        t.run("[" + t.ids()[0] + ", " + t.ids()[1] + "],\n" + t.ids()[2] + " " + t.ids()[3] + "\n",
              recording_tool_calls(log));
    ASSERT_EQ(0, result.exit_code) << result.err;
    EXPECT_EQ("", write_back_order_fault(log, t.pak(), "ws/pak/game.pak.打包前备份"));
    EXPECT_TRUE(ends_with(result.out, closing_banner())) << tail(result.out);
    EXPECT_NE(std::string::npos, result.out.find(pink_line("正在读回写入的物品表..."))) << tail(result.out);
    EXPECT_EQ(std::string::npos, result.out.find("打包前备份恢复"));
    Files expected = before;
    expected[table] = swapped;
    EXPECT_TRUE(expected == t.unpack()) << "the PAK does not hold the swapped table";
    EXPECT_FALSE(fs::exists(t.dir_.workspace("dat/.rosekit-读回")));
    EXPECT_FALSE(fs::exists(t.dir_.workspace("pak/game.pak.打包前备份")));
  }
}

// A file in the pack folder larger than its entry, left there by an earlier run: the real
// archive tool asks whether to skip it, gets the end of input, and refuses. The run ends
// at once, shows the archive tool's last lines, and the PAK stays as it was.
TEST(RealArchiveTool, StaleLargerFileInThePackFolderIsRefusedAndThePakStays) {
  if (const std::string why = why_no_real_tool(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  RealToolDir t("");
  const std::string before = read_file(t.pak());
  std::string stale;
  for (std::uint32_t x = 12345; stale.size() < 20000; x = x * 1103515245 + 12345) {
    stale += static_cast<char>(x >> 16);  // hardly compressible: larger than the entry's 5000 bytes
  }
  fs::create_directories(t.dir_.workspace("dat/dat打包"));
  write_file(t.dir_.workspace("dat/dat打包/Other.uexp"), stale);

  const RunResult result = t.run("[" + t.ids()[0] + ", " + t.ids()[1] + "],\n");
  EXPECT_EQ(0, result.exit_code) << result.err;
  // The warning, then the review that repeats it and names the file, then the re-import
  // (from a pipe: no question).
  const std::size_t warned = result.out.find(warning_line("⚠ 打包目录另有 1 个非本次文件也会打包: Other.uexp"));
  ASSERT_NE(std::string::npos, warned) << tail(result.out);
  const std::size_t review = result.out.find("写回前检查", warned);
  ASSERT_NE(std::string::npos, review) << tail(result.out);
  const std::size_t packing = result.out.find(pink_line("正在打包DAT文件..."), review);
  ASSERT_NE(std::string::npos, packing) << tail(result.out);
  EXPECT_NE(std::string::npos, result.out.substr(review, packing - review).find("Other.uexp")) << tail(result.out);
  EXPECT_EQ(std::string::npos, result.out.find("仍要写回PAK吗"));
  const std::size_t failed = result.out.find(error_line("DAT 打包失败，返回码：1") + pink_line("打包工具最后的输出:"));
  ASSERT_NE(std::string::npos, failed) << tail(result.out);
  EXPECT_NE(std::string::npos, result.out.find("skip this file, quit or retry?", failed)) << tail(result.out);
  EXPECT_EQ(std::string::npos, result.out.find("伪实体修改成功完成"));
  EXPECT_TRUE(before == read_file(t.pak())) << "the PAK changed";
}

// Runs that must stop before the PAK: the archive tool is not started and the PAK keeps
// its bytes.
TEST(RealArchiveTool, NoReimportAfterARecordFailureOrWhenNothingWasSwapped) {
  if (const std::string why = why_no_real_tool(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const struct {
    std::string name;
    std::function<void(RealToolDir&)> setup;
    bool swap;
    std::string last;
  } cases[] = {
      {"the record file cannot be written",
       [](RealToolDir& t) { fs::create_directories(t.dir_ / "系统文件别删除ItemTable.uexp.txt/in-the-way"); }, true,
       error_line("记录或替换失败，未打包，PAK未改动")},
      {"no rule finds its identifiers", [](RealToolDir&) {}, false,
       error_line("没有交换任何完整块，未打包，PAK未改动")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RealToolDir t("");
    c.setup(t);
    const std::string before = read_file(t.pak());
    const RunResult result = t.run(c.swap ? "[" + t.ids()[0] + ", " + t.ids()[1] + "],\n" : "[123456789012, 987654321098],\n");
    EXPECT_EQ(0, result.exit_code) << result.err;
    EXPECT_TRUE(ends_with(result.out, c.last)) << tail(result.out);
    EXPECT_EQ(std::string::npos, result.out.find("正在执行打包操作")) << "the re-import started";
    EXPECT_TRUE(before == read_file(t.pak())) << "the PAK changed";
  }
}
