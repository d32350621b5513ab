#include "workspace/safety_copy.h"

#include <cerrno>
#include <set>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "console/messages.h"
#include "console/visible_text.h"
#include "workspace/file_io.h"
#include "workspace/folders.h"
#include "workspace/paths.h"

// A restore is a rename: where the PAK has further hard links, only the name the run used
// gets the old content back. Phone shared storage has no hard links.

namespace {

// What a file that a copy put back replaced is renamed to; one per PAK is kept.
constexpr std::string_view REPLACED_SUFFIX = ".恢复前的文件";

// What the copy becomes once the archive tool has succeeded, before it is removed: a
// hidden name with the tool's name, which start-up removes and never puts back.
constexpr std::string_view USED_COPY_START = ".";
constexpr std::string_view USED_COPY_END = ".rosekit-used";

// The archive tool writes a PAK into ".{name}.rkpak-tmp-XXXXXX" beside it, the name cut
// at 200 bytes, and renames that over the PAK.
constexpr std::string_view ARCHIVE_TEMPORARY_MARK = ".rkpak-tmp-";
constexpr std::size_t ARCHIVE_NAME_LIMIT = 200;
constexpr std::size_t ARCHIVE_TEMPORARY_LETTERS = 6;

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool exists_unfollowed(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

bool is_regular_file(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The names beside the PAK file `file`.
std::string beside(const std::string& file, std::string_view start, std::string_view end) {
  return join_path(folder_of(file), fitting_name(start, base_name(file), end));
}
std::string copy_of(const std::string& file) { return beside(file, "", SAFETY_COPY_SUFFIX); }
std::string replaced_of(const std::string& file) { return beside(file, "", REPLACED_SUFFIX); }
std::string used_copy_of(const std::string& file) { return beside(file, USED_COPY_START, USED_COPY_END); }

// Syncs the folder of `file` after a rename or removal there. A failure is not reported:
// the rename is done, and nothing else can be done about its durability.
void sync_folder_of(const std::string& file) {
  std::string why;
  static_cast<void>(sync_folder(folder_of(file), why));
}

// True when `name`, beside the PAK file named `pak_name`, is left by a re-import and can
// go: the archive tool's temporary, or the copy of a re-import that succeeded.
bool is_reimport_leftover(std::string_view name, std::string_view pak_name) {
  if (name == fitting_name(USED_COPY_START, pak_name, USED_COPY_END)) {
    return true;
  }
  const std::string archive_stem =
      "." + std::string(pak_name.substr(0, ARCHIVE_NAME_LIMIT)) + std::string(ARCHIVE_TEMPORARY_MARK);
  return name.size() == archive_stem.size() + ARCHIVE_TEMPORARY_LETTERS &&
         name.substr(0, archive_stem.size()) == archive_stem &&
         is_letters_and_digits(name.substr(archive_stem.size()));
}

void remove_reimport_leftovers(const std::string& file) {
  const std::string_view name = base_name(file);
  remove_leftover_files(folder_of(file), [name](std::string_view entry) { return is_reimport_leftover(entry, name); });
  sync_folder_of(file);
}

// True when the folder of `file` has room for another file of its size (or when that
// cannot be told: the copy itself will then say).
bool room_for_copy(const std::string& file) {
  struct stat info;
  struct statvfs room;
  if (::stat(file.c_str(), &info) != 0 || ::statvfs(folder_of(file).c_str(), &room) != 0) {
    return true;
  }
  return static_cast<unsigned long long>(room.f_bavail) * room.f_frsize >=
         static_cast<unsigned long long>(info.st_size);
}

// Puts `file` back from the copy a killed run left beside it, if there is one. The file
// in its place is kept under the replaced name (taking the place of an earlier one), or
// removed when it holds what the copy holds.
void put_back_leftover_copy(const std::string& file) {
  const std::string copy = copy_of(file);
  if (!is_regular_file(copy)) {
    return;
  }
  std::string replaced;
  if (exists_unfollowed(file)) {
    std::string why;
    if (compare_files(file, copy, why) != FileMatch::SAME) {
      replaced = replaced_of(file);
      if (::rename(file.c_str(), replaced.c_str()) != 0) {
        print_error("无法用打包前备份恢复PAK文件: " + describe_errno(errno, file));
        return;
      }
    }
  }
  if (::rename(copy.c_str(), file.c_str()) != 0) {
    print_error("无法用打包前备份恢复PAK文件: " + describe_errno(errno, copy));
    return;
  }
  sync_folder_of(file);
  std::string line = "⚠ 上次运行在打包时中断，已用打包前备份恢复PAK文件: " + visible_text(base_name(file));
  if (!replaced.empty()) {
    line += "（原来的文件已改名为 " + visible_text(base_name(replaced)) + "）";
  }
  print_warning(line);
}

// Judges the temporaries of the copy of `file` that a killed run left: one that holds the
// PAK or only a start of it (a copy cut short) goes. Any other may be the only good copy
// of a PAK that the archive tool damaged, so it is put back as the copy would be.
void judge_copy_temporaries(const std::string& file) {
  const std::string folder = folder_of(file);
  const std::string stem = temporary_stem_for(base_name(copy_of(file)));
  std::string why;
  const auto names = list_directory(folder, why);
  if (!names) {
    return;
  }
  for (const auto& name : *names) {
    const std::string path = join_path(folder, name);
    if (temporary_name_stem(name) != std::optional<std::string_view>(stem) || !is_regular_file(path)) {
      continue;
    }
    const auto match = compare_files(path, file, why);
    if (match == FileMatch::SAME || match == FileMatch::SHORTER) {
      ::unlink(path.c_str());
      sync_folder_of(file);
    } else if ((match || !exists_unfollowed(file)) && !exists_unfollowed(copy_of(file)) &&
               ::rename(path.c_str(), copy_of(file).c_str()) == 0) {
      put_back_leftover_copy(file);
    }
  }
}

}  // namespace

std::optional<SafetyCopy> keep_safety_copy(const std::string& pak) {
  SafetyCopy safety{pak, file_named_by(pak), ""};
  safety.copy = copy_of(safety.file);
  if (!room_for_copy(safety.file)) {
    print_warning("⚠ 空间不足，无法保留PAK的打包前备份");
    return std::nullopt;
  }
  std::string why;
  if (!copy_file_with_metadata(safety.file, safety.copy, why)) {
    print_warning("⚠ 无法保留PAK的打包前备份（" + why + "）");
    return std::nullopt;
  }
  // The copy must be on disk under its name before the archive tool touches the PAK.
  if (!sync_folder(folder_of(safety.file), why)) {
    ::unlink(safety.copy.c_str());
    print_warning("⚠ 无法保留PAK的打包前备份（" + why + "）");
    return std::nullopt;
  }
  return safety;
}

void put_back(const SafetyCopy& safety) {
  if (::rename(safety.copy.c_str(), safety.file.c_str()) != 0) {
    print_error("无法用打包前备份恢复PAK文件: " + describe_errno(errno, safety.file) + "，备份保留在 " +
                visible_text(safety.copy));
    return;
  }
  sync_folder_of(safety.file);
  remove_reimport_leftovers(safety.file);
  print_success("已用打包前备份恢复PAK文件: " + visible_text(base_name(safety.pak)));
}

void drop(const SafetyCopy& safety) {
  // Renamed first, so that no later start can take it for the copy of an interrupted
  // re-import and undo the one that succeeded.
  const std::string used = used_copy_of(safety.file);
  if (::rename(safety.copy.c_str(), used.c_str()) != 0) {
    if (::unlink(safety.copy.c_str()) != 0 && errno != ENOENT) {
      print_error("无法删除打包前备份: " + describe_errno(errno, safety.copy));
    }
    sync_folder_of(safety.file);
    return;
  }
  sync_folder_of(safety.file);
  if (::unlink(used.c_str()) != 0) {
    print_warning("⚠ 无法删除打包前备份，已改名为 " + visible_text(base_name(used)) + "，下次启动时删除");
    return;
  }
  sync_folder_of(safety.file);
}

void recover_pak_folder(const std::string& folder) {
  std::string why;
  const auto names = list_directory(folder, why);
  if (!names) {
    return;
  }
  std::set<std::string> files;  // the PAK files: named by the PAKs, or by copies of PAKs now gone
  for (const auto& name : *names) {
    const std::string path = join_path(folder, name);
    if (ends_with(name, ".pak")) {
      files.insert(file_named_by(path));
    } else if (ends_with(name, SAFETY_COPY_SUFFIX) && name.size() > SAFETY_COPY_SUFFIX.size()) {
      const std::string file = path.substr(0, path.size() - SAFETY_COPY_SUFFIX.size());
      if (!is_shortened_name(base_name(file))) {
        files.insert(file);
      }
    }
  }
  for (const auto& file : files) {
    put_back_leftover_copy(file);
    judge_copy_temporaries(file);
    remove_reimport_leftovers(file);
  }
}
