// Whole runs with the real archive tool that the phone uses: QuickBMS (a static i386 build
// run by the real qemu-i386-static), with its small test format or with QuickBMS's public
// UE4 script on real UE4 paks. The tests that use them skip, with one line, where they
// cannot run.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/phone_dir.h"
#include "tests/test_util.h"

// Why the real archive tool cannot run here, or "".
std::string why_no_real_tool();

// Why the UE4 paks cannot be made or read here, or "".
std::string why_no_ue4_paks();

// QuickBMS's UE4 script, used as both 解包.bms and 打包.bms with the UE4 paks.
std::string ue4_script();

// A run folder as on the phone with the real archive tool: ./qemu-i386, ./quickbms and
// a script as both 解包.bms and 打包.bms, and a PAK in ws/pak.
class RealToolDir {
 public:
  // A copy of `pak`, with `script`.
  RealToolDir(const std::string& script, const std::string& pak);

  // An archive of the test format with the script rkz.bms, its entries under `folder`.
  explicit RealToolDir(const std::string& folder);

  std::string pak() const { return dir_.workspace("pak/game.pak"); }
  const std::vector<std::string>& ids() const { return ids_; }

  // The entries of the PAK, unpacked by the real archive tool outside the workspace.
  Files unpack() const;

  // A whole run with the rule file `rules` and the menus answered by `answers` (the PAK,
  // the first rule file). The real re-import limit (120 s) stands behind a harness limit
  // well below it.
  RunResult run(const std::string& rules, RunOptions options = {},
                const std::string& answers = "\n1\n1\n");

  RunDir dir_;

 private:
  std::vector<std::string> ids_;
};

// UE4 paks made once for all the tests that use them: "v3.pak" (stored) and "v3z.pak"
// (zlib), the same 407 entries with the item tables under ShadowTrackerExtra/Content/CSV/,
// and the identifiers of each table.
class Ue4Paks {
 public:
  static const Ue4Paks& get();

  std::string pak(const std::string& kind) const { return dir_ / (kind + ".pak"); }
  // The identifiers of ItemTable.uexp, in the order the maker lists them.
  const std::vector<std::string>& item_table_ids() const { return item_ids_; }
  // The identifiers of AvatarItemTable.uexp.
  const std::set<std::string>& avatar_table_ids() const { return avatar_ids_; }
  // Identifiers of ItemTable.uexp that AvatarItemTable.uexp does not hold, by length, in
  // ascending order.
  std::vector<std::string> item_table_only(std::size_t length) const;

 private:
  Ue4Paks();

  ScopedTempDir dir_;
  std::vector<std::string> item_ids_;
  std::set<std::string> avatar_ids_;
};
