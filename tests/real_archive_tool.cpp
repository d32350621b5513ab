/*
 * Sets up runs against a separately installed archive tool under the i386 emulator, on archives
 * made by Python scripts. The why_no_ functions return the first missing requirement as text, or
 * an empty string when all they look for is there. RealToolDir links tool and emulator into a run
 * folder, and its run() and unpack() work there. Ue4Paks makes its paks once and shares them
 * through get().
 */
#include "tests/real_archive_tool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string REAL_TOOL_DIR = REAL_QUICKBMS_DIR;
const std::string UE4_DIR = UE4PAK_DIR;

std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  return words;
}

}  // namespace

std::string why_no_real_tool() {
  if (::access((REAL_TOOL_DIR + "/quickbms").c_str(), R_OK) != 0) {
    return "the real archive tool is not in " + REAL_TOOL_DIR + " (ROSEKIT_REAL_QUICKBMS_DIR)";
  }
  if (std::string(QEMU_I386).empty()) {
    return "qemu-i386-static is missing (Debian package qemu-user-static)";
  }
  // Running an empty program shows that python3 can be started; the shell returns a non-zero
  // status if it is not found.
  if (std::system("python3 -c '' 2>/dev/null") != 0) {
    return "python3, which makes the test archives, is missing";
  }
  return "";
}

std::string why_no_ue4_paks() {
  if (const std::string why = why_no_real_tool(); !why.empty()) {
    return why;
  }
  if (::access((UE4_DIR + "/make_ue4_pak.py").c_str(), R_OK) != 0 ||
      ::access(ue4_script().c_str(), R_OK) != 0) {
    return "the UE4 script and pak maker are not in " + UE4_DIR + " (ROSEKIT_UE4PAK_DIR)";
  }
  return "";
}

std::string ue4_script() { return UE4_DIR + "/unreal_tournament_4.bms"; }

RealToolDir::RealToolDir(const std::string& script, const std::string& pak) {
  fs::create_directories(dir_.workspace("pak"));
  fs::create_directories(dir_.workspace("配置"));
  fs::create_symlink(QEMU_I386, dir_ / "qemu-i386");
  fs::create_symlink(REAL_TOOL_DIR + "/quickbms", dir_ / "quickbms");
  for (const char* name : {"解包.bms", "打包.bms"}) {
    // One script serves both directions here, so it is copied under the unpacking and the packing
    // name.
    fs::copy_file(script, dir_ / name);
  }
  if (!pak.empty()) {
    // The parameter hides the member function of the same name, hence this->.
    fs::copy_file(pak, this->pak());
  }
}

// The delegated constructor runs first, so the PAK folder exists before the maker writes into it;
// the empty second argument means no ready-made PAK is copied.
RealToolDir::RealToolDir(const std::string& folder) : RealToolDir(REAL_TOOL_DIR + "/rkz.bms", "") {
  const std::string make = "python3 " + REAL_TOOL_DIR + "/make_rkz.py " + pak() + " " +
                           (dir_ / "ids.txt") + " --ids 200" +
                           (folder.empty() ? "" : " --folder " + folder);
  EXPECT_EQ(0, std::system(make.c_str())) << make;
  ids_ = words_of(read_file(dir_ / "ids.txt"));
}

Files RealToolDir::unpack() const {
  const std::string out = dir_ / "check-unpack";
  fs::remove_all(out);
  fs::create_directories(out);
  // The relative names resolve only inside the run folder, hence the cd. Input from /dev/null
  // gives a prompt end of file instead of leaving it waiting.
  const std::string cmd = "cd " + dir_.path() + " && ./qemu-i386 quickbms 解包.bms " + pak() + " " +
                          out + "/ >/dev/null 2>&1 </dev/null";
  EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
  Files files = read_tree(out);
  fs::remove_all(out);
  return files;
}

RunResult RealToolDir::run(const std::string& rules, RunOptions options,
                           const std::string& answers) {
  write_file(dir_.workspace("配置/r.txt"), rules);
  // Replaces any limit the caller set; options is a copy, so the caller's own stays as it was.
  options.limit = std::chrono::seconds(100);
  return dir_.run(patient_tool(), answers, options);
}

const Ue4Paks& Ue4Paks::get() {
  // Built on the first call only. If the maker fails, the test that called first records it, and
  // later callers get the same object.
  static const std::unique_ptr<Ue4Paks> paks(new Ue4Paks);
  return *paks;
}

std::vector<std::string> Ue4Paks::item_table_only(std::size_t length) const {
  // The set also drops duplicates. For length 3, items 205, 101, 101 and 3000 with avatar id 205
  // leave just 101.
  const std::set<std::string> item(item_ids_.begin(),
                                   item_ids_.end());  // in the order of their digits
  std::vector<std::string> ids;
  std::copy_if(item.begin(), item.end(), std::back_inserter(ids), [&](const std::string& id) {
    return id.size() == length && !avatar_ids_.contains(id);
  });
  return ids;
}

Ue4Paks::Ue4Paks() {
  const std::string make =
      "python3 " + UE4_DIR + "/make_ue4_pak.py " + dir_.path() + " --kinds v3,v3z >/dev/null";
  // EXPECT_EQ, because gtest's ASSERT macros cannot be used in a constructor; the id files are
  // read even after a failure.
  EXPECT_EQ(0, std::system(make.c_str())) << make;
  item_ids_ = words_of(read_file(dir_ / "ids-ItemTable.txt"));
  const std::vector<std::string> avatar = words_of(read_file(dir_ / "ids-AvatarItemTable.txt"));
  avatar_ids_.insert(avatar.begin(), avatar.end());
}
