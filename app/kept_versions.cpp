#include "app/kept_versions.h"

#include <algorithm>

#include "app/write_back.h"
#include "console/visible_text.h"
#include "workspace/paths.h"

namespace {

// A kept time as a menu line shows it: to the minute.
std::string to_the_minute(const std::string& time) { return time.substr(0, 16); }

}  // namespace

std::string originals_time(const KeptTables& kept) {
  std::string newest;
  for (const KeptVersion& original : kept.originals) {
    newest = std::max(newest, original.time);
  }
  return newest;
}

std::vector<WayBackChoice> way_back_choices(const std::string& pak) {
  const KeptOnDisk found = read_kept_tables(kept_folder_of(pak));
  std::vector<WayBackChoice> choices;
  if (found.kind != KeptOnDisk::Kind::BELIEVED) {
    return choices;
  }
  if (!found.kept.originals.empty()) {
    choices.push_back({WayBack::ORIGINALS,
                       "恢复原版物品表（" + to_the_minute(originals_time(found.kept)) + " 保存）"});
  }
  if (!found.kept.last_time.empty()) {
    choices.push_back(
        {WayBack::UNDO_LAST, "撤销上次修改（" + to_the_minute(found.kept.last_time) + " 那次）"});
  }
  return choices;
}

std::vector<WantedVersion> wanted_versions(const KeptTables& kept, WayBack which) {
  std::vector<WantedVersion> wanted;
  if (which == WayBack::ORIGINALS) {
    for (const KeptVersion& original : kept.originals) {
      wanted.push_back({original.table, original.digest});
    }
  } else {
    for (const TableDigest& table : kept.last) {
      wanted.push_back({table.table, table.before});
    }
  }
  return wanted;
}

std::string why_not_back(const KeptTables& kept, WayBack which, const std::string& table,
                         std::uint64_t now) {
  if (which == WayBack::ORIGINALS) {
    const bool tool_wrote =
        std::find(kept.written.begin(), kept.written.end(), now) != kept.written.end();
    return tool_wrote ? "" : visible_text(base_name(table)) + " 不是工具写入的，不能恢复原版";
  }
  const auto last =
      std::find_if(kept.last.begin(), kept.last.end(),
                   [&](const TableDigest& written) { return written.table == table; });
  return last != kept.last.end() && last->after == now
             ? ""
             : visible_text(base_name(table)) + " 已不是上次写入的，不能撤销";
}

