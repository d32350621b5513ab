#include "app/pack_folder.h"

#include <cerrno>
#include <cstdio>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "app/write_back_review.h"
#include "console/errors.h"
#include "console/messages.h"
#include "console/visible_text.h"
#include "workspace/folders.h"
#include "workspace/paths.h"

namespace {

// What an earlier copy in the pack folder is renamed to when this run's copy of the same
// name fails: a name of no archive entry, so that it is not re-imported.
constexpr std::string_view STALE_COPY_SUFFIX = ".旧副本";

// Makes the folders of `relative` below `pack_folder`. False, with the reason, when one
// cannot be made or is a link: a copy must not land outside the pack folder.
bool make_folders_below(const std::string& pack_folder, std::string_view relative, std::string& why) {
  for (std::size_t slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', slash + 1)) {
    const std::string folder = join_path(pack_folder, relative.substr(0, slash));
    struct stat info;
    if (!make_directory_tree(folder, why)) {
      return false;
    }
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      why = describe_path_failure("打包目录中的链接", folder);
      return false;
    }
  }
  return true;
}

// After a failed copy to `dest_path`: a file an earlier run left there would be
// re-imported in place of the table. It is renamed (a link too; a folder is not
// re-imported anyway). False, after an error line, when it cannot be.
bool set_aside_stale_copy(const std::string& dest_path) {
  struct stat info;
  if (::lstat(dest_path.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
    return true;
  }
  const std::string aside = dest_path + std::string(STALE_COPY_SUFFIX);
  const std::string name(base_name(dest_path));
  if (::rename(dest_path.c_str(), aside.c_str()) != 0) {
    print_error("  无法移开打包目录中的旧文件 " + visible_text(name) + ": " + describe_errno(errno, dest_path));
    return false;
  }
  print_pink("  打包目录中的旧文件 " + visible_text(name) + " 已改名为 " + visible_text(base_name(aside)) + "，不会被打包");
  return true;
}

// The pack-folder files a run did not write (`written` are those it did), by their paths
// there, and of them those the re-import takes: those named as a file of the PAK, as
// unpacked.
struct FilesNotWritten {
  std::vector<std::string> others;
  std::vector<std::string> taken;
};

FilesNotWritten files_not_written(const std::set<std::string>& written) {
  const std::string pack_folder(DAT_PACK_VESPER);
  std::vector<std::string> copied_paths;
  for (const std::string& path : written) {
    copied_paths.push_back(path.substr(pack_folder.size()));
  }
  FilesNotWritten found{.others = files_not_copied(pack_folder, copied_paths), .taken = {}};
  if (!found.others.empty()) {
    found.taken = files_written_into_pak(found.others, files_below(std::string(DAT_UNPACK_VESPER)));
  }
  return found;
}

}  // namespace

std::optional<PackFolderCopies> copy_tables_to_pack_folder(const std::vector<std::string>& entries) {
  const std::string pack_folder(DAT_PACK_VESPER);
  if (!createDirectory(pack_folder)) {
    return std::nullopt;
  }
  // A flat copy never takes the place of a table's copy at its path; a name shared by two
  // tables gives one flat copy, of the table copied last.
  std::set<std::string> path_copies;
  std::map<std::string, std::size_t> name_counts;
  for (const std::string& entry : entries) {
    path_copies.insert(join_path(pack_folder, entry));
    ++name_counts[std::string(base_name(entry))];
  }
  PackFolderCopies copies;
  bool stale_copy_stays = false;
  for (const std::string& entry : entries) {
    const std::string unpacked = join_path(DAT_UNPACK_VESPER, entry);
    const std::string name(base_name(entry));
    PackFolderTable table;
    table.entry = entry;
    table.at_path = join_path(pack_folder, entry);
    table.name_shared = name_counts[name] > 1;
    const std::string flat = join_path(pack_folder, name);
    std::vector<std::string> destinations = {table.at_path};
    if (!path_copies.contains(flat)) {
      destinations.push_back(flat);
    }
    const bool flat_copied_before = copies.written.contains(flat);
    bool copied = true;
    for (const std::string& dest : destinations) {
      std::string why;
      FileDigest read;
      if (!make_folders_below(pack_folder, dest.substr(pack_folder.size()), why) ||
          !(dest == table.at_path
                ? copy_file_with_metadata(unpacked, dest, why, &read, {}, Durability::WHOLE)
                : link_or_copy_whole(table.at_path, dest, why))) {
        print_error("复制失败 " + visible_text(unpacked) + ": " + why);
        copied = false;
        for (const std::string& stale : destinations) {
          stale_copy_stays |= !copies.written.contains(stale) && !set_aside_stale_copy(stale);
        }
        break;
      }
      if (dest == table.at_path) {
        table.unpacked = read;
      }
      copies.written.insert(dest);
    }
    if (!copied) {
      continue;
    }
    if (destinations.size() > 1) {
      table.flat = flat;
    }
    copies.tables.push_back(std::move(table));
    print_pink("已复制: " + visible_text(name));
    if (flat_copied_before && destinations.size() > 1) {
      print_warning("  ⚠ 文件名重复: " + visible_text(name) + " 已被 " +
                    visible_text(copies.tables.back().entry) + " 覆盖，打包目录中只有一份，只修改一次");
    }
  }
  if (copies.tables.empty()) {
    print_error("没有文件被成功复制到打包目录");
    return std::nullopt;
  }
  if (stale_copy_stays) {
    print_error("打包目录中有无法移开的旧文件，为了不把旧的物品表打包进PAK，已停止");
    return std::nullopt;
  }
  std::map<std::string, std::size_t> flat_holder;  // the table whose content each flat copy holds
  for (std::size_t i = 0; i < copies.tables.size(); ++i) {
    if (!copies.tables[i].flat.empty()) {
      flat_holder[copies.tables[i].flat] = i;
    }
  }
  for (const auto& [flat, holder] : flat_holder) {
    copies.tables[holder].holds_flat = true;
  }
  print_success("成功复制 " + std::to_string(copies.tables.size()) + " 个文件到打包目录");
  return copies;
}

std::vector<bool> take_unchanged_tables_out(const PackFolderCopies& copies, const std::vector<bool>& changed) {
  std::vector<bool> taken_out(copies.tables.size(), false);
  for (std::size_t i = 0; i < copies.tables.size(); ++i) {
    if (changed[i]) {
      continue;
    }
    const PackFolderTable& table = copies.tables[i];
    bool removed = ::unlink(table.at_path.c_str()) == 0 || errno == ENOENT;
    if (table.holds_flat) {
      removed = (::unlink(table.flat.c_str()) == 0 || errno == ENOENT) && removed;
    }
    taken_out[i] = removed;
  }
  return taken_out;
}

OtherPackFiles other_pack_folder_files(const std::set<std::string>& written) {
  const auto [others, taken] = files_not_written(written);
  if (!taken.empty()) {
    print_warning("⚠ 打包目录另有 " + std::to_string(taken.size()) + " 个非本次文件会写入PAK");
  }
  OtherPackFiles found{.written = {}, .left_out = others.size() - taken.size()};
  for (const std::string& path : taken) {
    found.written.push_back(visible_text(path));
  }
  return found;
}

bool move_other_pack_files_out(const std::set<std::string>& written) {
  const std::string pack_folder(DAT_PACK_VESPER);
  const std::vector<std::string> taken = files_not_written(written).taken;
  if (taken.empty()) {
    return true;
  }
  const std::string moved_to = join_path(folder_of(pack_folder.substr(0, pack_folder.size() - 1)), "打包目录移出");
  for (const std::string& relative : taken) {
    std::string dest = join_path(moved_to, relative);
    for (int n = 1; ::access(dest.c_str(), F_OK) == 0; ++n) {  // an earlier one of the same path stays
      dest = join_path(moved_to, relative) + "." + std::to_string(n);
    }
    std::string why;
    const std::string from = join_path(pack_folder, relative);
    if (!make_directory_tree(folder_of(dest), why) || ::rename(from.c_str(), dest.c_str()) != 0) {
      print_error("无法移开打包目录中的 " + visible_text(relative) + ": " +
                  (why.empty() ? describe_errno(errno, from) : why));
      return false;
    }
  }
  std::string why;  // the next run moves what a power cut brings back
  static_cast<void>(sync_folder(pack_folder, why));
  print_pink("打包目录中另有 " + std::to_string(taken.size()) + " 个文件，已移到 " + visible_text(moved_to));
  return true;
}

std::vector<std::string> shown_table_names(const std::vector<std::string>& tables) {
  std::map<std::string_view, std::size_t> name_counts;
  for (const std::string& table : tables) {
    ++name_counts[base_name(table)];
  }
  std::vector<std::string> shown;
  for (const std::string& table : tables) {
    shown.push_back(visible_text(name_counts[base_name(table)] > 1 ? table : std::string(base_name(table))));
  }
  return shown;
}
