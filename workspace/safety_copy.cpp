#include "workspace/safety_copy.h"

#include <cerrno>
#include <set>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "console/messages.h"
#include "workspace/file_io.h"
#include "workspace/folders.h"
#include "workspace/paths.h"

namespace {

// What a PAK that a copy put back replaced is renamed to (a number is added when taken).
constexpr std::string_view REPLACED_SUFFIX = ".恢复前的文件";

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

// True when `name`, beside the PAK file named `pak_name`, is left by a re-import: the
// temporary of the PAK's safety copy, or the archive tool's temporary.
bool is_reimport_leftover(std::string_view name, std::string_view pak_name) {
  const std::string copy_name = std::string(pak_name) + std::string(SAFETY_COPY_SUFFIX);
  if (temporary_name_stem(name) == std::optional<std::string_view>(copy_name)) {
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
// in its place, if any, is renamed rather than removed.
void put_back_leftover_copy(const std::string& file) {
  const std::string copy = file + std::string(SAFETY_COPY_SUFFIX);
  struct stat info;
  if (::lstat(copy.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return;
  }
  std::string replaced;
  if (exists_unfollowed(file)) {
    const std::string stem = file + std::string(REPLACED_SUFFIX);
    replaced = stem;
    for (int number = 2; exists_unfollowed(replaced); ++number) {
      replaced = stem + std::to_string(number);
    }
    if (::rename(file.c_str(), replaced.c_str()) != 0) {
      print_error("无法用打包前备份恢复PAK文件: " + describe_errno(errno, file));
      return;
    }
  }
  if (::rename(copy.c_str(), file.c_str()) != 0) {
    print_error("无法用打包前备份恢复PAK文件: " + describe_errno(errno, copy));
    return;
  }
  std::string line = "⚠ 上次运行在打包时中断，已用打包前备份恢复PAK文件: " + std::string(base_name(file));
  if (!replaced.empty()) {
    line += "（原来的文件已改名为 " + std::string(base_name(replaced)) + "）";
  }
  print_pink(line);
}

}  // namespace

std::optional<SafetyCopy> keep_safety_copy(const std::string& pak) {
  SafetyCopy safety{pak, file_named_by(pak), ""};
  safety.copy = safety.file + std::string(SAFETY_COPY_SUFFIX);
  if (!room_for_copy(safety.file)) {
    print_pink("⚠ 空间不足，无法保留PAK的打包前备份");
    return std::nullopt;
  }
  std::string why;
  if (!copy_file_with_metadata(safety.file, safety.copy, why)) {
    print_pink("⚠ 无法保留PAK的打包前备份（" + why + "）");
    return std::nullopt;
  }
  return safety;
}

void put_back(const SafetyCopy& safety) {
  if (::rename(safety.copy.c_str(), safety.file.c_str()) != 0) {
    print_error("无法用打包前备份恢复PAK文件: " + describe_errno(errno, safety.file) + "，备份保留在 " +
                safety.copy);
    return;
  }
  remove_reimport_leftovers(safety.file);
  print_success("已用打包前备份恢复PAK文件: " + std::string(base_name(safety.pak)));
}

void drop(const SafetyCopy& safety) {
  if (::unlink(safety.copy.c_str()) != 0 && errno != ENOENT) {
    print_error("无法删除打包前备份: " + describe_errno(errno, safety.copy));
  }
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
      files.insert(path.substr(0, path.size() - SAFETY_COPY_SUFFIX.size()));
    }
  }
  for (const auto& file : files) {
    put_back_leftover_copy(file);
    remove_reimport_leftovers(file);
  }
}
