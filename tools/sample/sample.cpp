/*
 * Builds the sample workspace from one seed. make_sample fills two item tables with overlapping
 * slices of one identifier list, adds filler files to an in-memory tree and checks that the
 * identifiers meant for the rules occur in the tables. Only then does it write the tree to the
 * content folder, the rule files to the workspace and, last, the PAK made from the content folder.
 * The filler helpers share one random generator, so the order and size of their calls decide the
 * bytes of whatever is generated later.
 */
#include "tools/sample/sample.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "tools/item_table/item_table.h"
#include "tools/quickbms/archive_ops.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t ID_COUNT = 360;  // table A holds ids 0..239, table B ids 120..359
constexpr std::size_t SMALL_FILE_COUNT = 420;
constexpr std::size_t KIB = 1024;

// Files of the PAK by relative path; a map keeps them in byte order, as the archive stores them.
using FileTree = std::map<std::string, std::string>;

// Takes one draw of the generator per byte and keeps its low 8 bits, so `size` also decides how
// far the generator moves for later callers.
std::string random_bytes(std::mt19937_64& rng, std::size_t size) {
  std::string bytes(size, '\0');
  for (auto& b : bytes) {
    b = static_cast<char>(rng() & 0xff);
  }
  return bytes;
}

// Binary filler with the kind of text an asset holds: object paths and numbers.
std::string asset_bytes(std::mt19937_64& rng, std::size_t size, const std::string& object_path) {
  std::string bytes;
  bytes.reserve(size + 64);
  // Each round adds 16 to 527 random bytes and then either the path or a number below 1000000. The
  // last round may overshoot; resize then cuts to exactly `size`, possibly in the middle of a
  // path.
  while (bytes.size() < size) {
    bytes += random_bytes(rng, 16 + rng() % 512);
    bytes += rng() % 2 == 0 ? object_path : std::to_string(rng() % 1000000);
  }
  bytes.resize(size);
  return bytes;
}

std::string ini_text(std::mt19937_64& rng, std::size_t lines) {
  std::string text = "[/Script/ShadowTrackerExtra.Settings]\n";
  for (std::size_t i = 0; i < lines; ++i) {
    text += "Value" + std::to_string(i) + "=" + std::to_string(rng() % 100000) + "\n";
  }
  return text;
}

// Hundreds of small files in nested folders; some names repeat in different folders.
void add_small_files(FileTree& tree, std::mt19937_64& rng) {
  const std::vector<std::string> folders = {
      "ShadowTrackerExtra/Content/UI/Widgets/Lobby",
      "ShadowTrackerExtra/Content/UI/Widgets/Shop",
      "ShadowTrackerExtra/Content/UI/Widgets/Battle/HUD",
      "ShadowTrackerExtra/Content/UI/Textures/Icons/Item",
      "ShadowTrackerExtra/Content/Maps/Erangel/Sublevels",
      "ShadowTrackerExtra/Content/Maps/Miramar/Sublevels",
      "ShadowTrackerExtra/Content/Characters/Avatar/Body",
      "ShadowTrackerExtra/Content/Characters/Avatar/Head",
      "ShadowTrackerExtra/Content/Effects/Particles",
      "ShadowTrackerExtra/Content/Localization/Game/zh-Hans",
      "ShadowTrackerExtra/Content/CSV/Misc",
      "ShadowTrackerExtra/Config",
      "Engine/Config",
  };
  const std::vector<std::string> stems = {"WBP_Panel", "T_Icon",   "SM_Prop", "M_Material",
                                          "P_Effect",  "BP_Actor", "DT_Data", "SK_Mesh"};
  // Counts files, not rounds. A round can add both a .uasset and a .uexp, so from 419 the total
  // can end at 421.
  std::size_t made = 0;
  while (made < SMALL_FILE_COUNT) {
    const std::string& folder = folders[rng() % folders.size()];
    if (rng() % 12 == 0) {
      const std::string path = folder + "/Default.ini";  // the same name in several folders
      // The text is generated before emplace looks at the path. A folder drawn again therefore
      // still advances the generator, but the first file stays and nothing is counted.
      if (tree.emplace(path, ini_text(rng, 5 + rng() % 40)).second) {
        ++made;
      }
      continue;
    }
    const std::string stem = stems[rng() % stems.size()] + "_" + std::to_string(rng() % 1000);
    // "Content/" has 8 characters, hence the + 8 below: ".../Content/CSV/Misc" becomes
    // "/Game/CSV/Misc/<stem>". The Config folders have no such part and are used whole, as in
    // "/Game/Engine/Config/<stem>".
    const std::size_t content = folder.find("Content/");
    const std::string object_path =
        "/Game/" + (content == std::string::npos ? folder : folder.substr(content + 8)) + "/" +
        stem;
    // Gives 64 to 49215 bytes for the .uexp, and 40 to 6183 for the .uasset through size / 8 + 32,
    // all far below the 600 KiB of the large files.
    const std::size_t size = 64 + rng() % (48 * KIB);
    if (tree.emplace(folder + "/" + stem + ".uasset", asset_bytes(rng, size / 8 + 32, object_path))
            .second) {
      ++made;
    }
    if (tree.emplace(folder + "/" + stem + ".uexp", asset_bytes(rng, size, object_path)).second) {
      ++made;
    }
  }
}

// Files of at least 600 KiB that are no item tables, and a small file that names
// "/Game/CSV/Item" but stays one byte under the size threshold.
void add_large_files(FileTree& tree, std::mt19937_64& rng) {
  tree["ShadowTrackerExtra/Content/UI/Textures/Lobby/T_Lobby_BG_01.uexp"] =
      asset_bytes(rng, 700 * KIB, "/Game/UI/Textures/Lobby/T_Lobby_BG_01");
  tree["ShadowTrackerExtra/Content/UI/Textures/Lobby/T_Lobby_BG_02.uexp"] =
      asset_bytes(rng, 1100 * KIB, "/Game/UI/Textures/Lobby/T_Lobby_BG_02");
  tree["ShadowTrackerExtra/Content/WwiseAudio/Lobby_Music.bnk"] = random_bytes(rng, 900 * KIB);
  tree["ShadowTrackerExtra/Content/CSV/Weapon/WeaponTable.uexp"] =
      asset_bytes(rng, 800 * KIB, "/Game/CSV/Weapon/WeaponTable");
  tree["ShadowTrackerExtra/Content/CSV/Item/ItemIconTable.uexp"] =
      asset_bytes(rng, 600 * KIB - 1, "/Game/CSV/Item/ItemIconTable");
}

// The rule texts index these lists directly, up to a_only[9], both[10] and b_only[5]; make_sample
// puts 12 identifiers in each. Shorter lists would be read out of range.
struct RuleIds {
  std::vector<std::string> a_only;  // in table A only
  std::vector<std::string> both;    // in both tables
  std::vector<std::string> b_only;  // in table B only
};

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line + "\n";
  }
  return text;
}

// Every rule of 示例规则.txt names an identifier of table A only and every rule of
// 示例规则.py one of table B only: a rule swaps only where both its identifiers occur, so
// each rule file changes one item table.
std::string rules_txt(const RuleIds& ids) {
  const auto& a = ids.a_only;
  const auto& b = ids.both;
  // In a rule such as b[0] to a[8], b[0] occurs in both tables but a[8] only in table A, so the
  // pair as a whole belongs to table A. a[7] is the new value of the last two rules on purpose.
  return join_lines({
      "# ROSEKIT 示例规则 / sample rules: 旧物品ID 新物品ID (old id, new id)",
      "# 三种写法 / three shapes: [旧, 新],   旧 新   旧,新",
      "",
      "[" + a[0] + ", " + a[1] + "],",
      "[" + b[0] + "," + a[8] + "]",
      "  " + a[2] + " " + a[3],
      a[4] + "\t" + b[2],
      b[3] + "," + a[5],
      a[9] + ", " + b[5],
      "",
      "# 下面两条规则的新值相同（重复的新值），步骤2.5 的检查会发现它们",
      "# the next two rules share a new value, for the duplicate new-value check",
      a[6] + " " + a[7],
      "[" + b[6] + ", " + a[7] + "],",
  });
}

std::string rules_py(const RuleIds& ids) {
  // Uses both[7] to both[10], while rules_txt stops at both[6], so the two files share no entry of
  // that list.
  const auto& b = ids.both;
  const auto& c = ids.b_only;
  return join_lines({
      "# -*- coding: utf-8 -*-",
      "# ROSEKIT 示例规则（Python 写法）/ sample rules written like a Python list",
      "[" + c[0] + ", " + c[1] + "],",
      "[" + c[2] + ", " + b[7] + "],# 注释 / a comment after the rule",
      "    [" + b[8] + ", " + c[3] + "],",
      c[4] + " " + b[9],
      b[10] + "," + c[5],
  });
}

// True when `table` holds `id` as a name-table entry: length, digits, NUL.
bool has_name_entry(const std::string& table, const std::string& id) {
  std::string entry;
  append_name_entry(entry, id, 0);
  // The length in front and the NUL behind stay in the search key, so that 123 is not found inside
  // 91234.
  entry.resize(entry.size() - 4);  // without the hash
  return table.find(entry) != std::string::npos;
}

bool write_bytes(const fs::path& path, const std::string& bytes, std::string& why) {
  std::error_code ec;
  // The stream below does not create folders, so the parent must exist first. A folder that is
  // already there is no error.
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    why = "cannot create folder " + path.parent_path().string() + ": " + ec.message();
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // close() flushes what is still buffered and marks the stream on failure, so the one test after
  // it covers a failed open, write or flush.
  out.close();
  if (!out) {
    why = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace

bool make_sample(const SampleSettings& settings, std::ostream& out, SampleReport& report,
                 std::string& why) {
  std::error_code ec;
  // Comes before any work, so a refusal leaves the folder as it was. A leftover file would
  // otherwise sit among the sample's files in the folder that create_archive is given.
  if (fs::exists(settings.content, ec) && !fs::is_empty(settings.content, ec)) {
    why = "folder " + settings.content + " is not empty; remove it first";
    return false;
  }
  std::mt19937_64 rng(settings.seed);
  const std::vector<std::string> ids = make_item_ids(settings.seed, ID_COUNT);
  ItemTableSpec table_a;
  // seed * 2 + 1 and seed * 2 + 2 keep the tables of neighbouring seeds apart: 134 gives 269 and
  // 270, 135 gives 271 and 272.
  table_a.seed = settings.seed * 2 + 1;
  table_a.size_bytes = 3500 * KIB;
  table_a.ids.assign(ids.begin(), ids.begin() + 240);
  // Starts as a copy, so a field not set again below has the same value in both tables.
  ItemTableSpec table_b = table_a;
  table_b.seed = settings.seed * 2 + 2;
  table_b.size_bytes = 2600 * KIB;
  table_b.ids.assign(ids.begin() + 120, ids.end());
  table_b.entries_per_id = 3;

  FileTree tree;
  const std::string table_a_path = "ShadowTrackerExtra/Content/CSV/Item/ItemTable.uexp";
  const std::string table_b_path = "ShadowTrackerExtra/Content/CSV/Avatar/AvatarItemTable.uexp";
  tree[table_a_path] = make_item_table(table_a);
  tree[table_b_path] = make_item_table(table_b);
  tree["ShadowTrackerExtra/Content/CSV/Item/ItemTable.uasset"] =
      asset_bytes(rng, 2 * KIB, "/Game/CSV/Item/ItemTable");
  add_large_files(tree, rng);
  add_small_files(tree, rng);

  RuleIds rule_ids;
  // Steps of 9 keep each list inside its own range: 0 to 99 of A's own 0..119, 120 to 219 of the
  // shared 120..239, and 240 to 339 of B's own 240..359.
  for (std::size_t i = 0; i < 12; ++i) {
    rule_ids.a_only.push_back(ids[i * 9]);
    rule_ids.both.push_back(ids[120 + i * 9]);
    rule_ids.b_only.push_back(ids[240 + i * 9]);
  }
  // Both checks run before the first write, so a missing identifier fails without leaving files
  // behind.
  for (const auto* group : {&rule_ids.a_only, &rule_ids.both}) {
    for (const auto& id : *group) {
      if (!has_name_entry(tree[table_a_path], id)) {
        why = "identifier " + id + " did not make it into " + table_a_path;
        return false;
      }
    }
  }
  for (const auto* group : {&rule_ids.both, &rule_ids.b_only}) {
    for (const auto& id : *group) {
      if (!has_name_entry(tree[table_b_path], id)) {
        why = "identifier " + id + " did not make it into " + table_b_path;
        return false;
      }
    }
  }

  for (const auto& [path, bytes] : tree) {
    if (!write_bytes(fs::path(settings.content) / path, bytes, why)) {
      return false;
    }
    // byte_count and rule_files are added to, not set, so the caller has to pass a fresh report.
    report.byte_count += bytes.size();
  }
  report.file_count = tree.size();
  report.item_tables = {table_a_path, table_b_path};

  const fs::path workspace(settings.workspace);
  for (const char* folder : {"pak", "配置", "dat"}) {
    // An existing folder is no error here: unlike the content folder, the workspace may already be
    // in use, and rule files of the same names are overwritten.
    fs::create_directories(workspace / folder, ec);
    if (ec) {
      why = "cannot create folder " + (workspace / folder).string() + ": " + ec.message();
      return false;
    }
  }
  const std::pair<std::string, std::string> rule_files[] = {{"示例规则.txt", rules_txt(rule_ids)},
                                                            {"示例规则.py", rules_py(rule_ids)}};
  for (const auto& [name, text] : rule_files) {
    const fs::path path = workspace / "配置" / name;
    if (!write_bytes(path, text, why)) {
      return false;
    }
    report.rule_files.push_back(path.string());
  }
  report.pak_path = (workspace / "pak" / std::string(SAMPLE_PAK_NAME)).string();
  // Has to follow the loop that writes the tree, because the archive is made from the files on
  // disk.
  if (!create_archive(report.pak_path, settings.content, EntryFilter(), out, why)) {
    return false;
  }
  out << "item tables: " << table_a_path << ", " << table_b_path << "\n";
  for (const auto& path : report.rule_files) {
    out << "rule file: " << path << "\n";
  }
  return true;
}
