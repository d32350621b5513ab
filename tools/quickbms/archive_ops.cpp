#include "tools/quickbms/archive_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "tools/quickbms/archive_file.h"

namespace {

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string base_name(const std::string& entry_path) {
  return entry_path.substr(entry_path.find_last_of('/') + 1);
}

// The permission bits a new file gets: 0666 less the process umask.
mode_t default_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Opens the folder that is to hold `entry_path` below the folder `root`, creating the missing
// folders. Symbolic links on the way are refused, so that no entry lands outside `root`.
Fd open_entry_folder(int root, const std::string& entry_path, std::string& why) {
  Fd current(::dup(root));
  std::size_t start = 0;
  for (std::size_t slash = entry_path.find('/'); slash != std::string::npos;
       slash = entry_path.find('/', start)) {
    const std::string name = entry_path.substr(start, slash - start);
    if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      why =
          "cannot create folder " + quoted(entry_path.substr(0, slash)) + ": " + errno_text(errno);
      return Fd();
    }
    Fd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      why = "cannot open folder " + quoted(entry_path.substr(0, slash)) + ": " + errno_text(errno);
      return Fd();
    }
    current = std::move(next);
    start = slash + 1;
  }
  return current;
}

// Writes one entry below `root` and checks its data against the stored check sum.
bool extract_entry(const OpenArchive& archive, const ArchiveEntry& entry, int root,
                   std::string& why) {
  const Fd folder = open_entry_folder(root, entry.path, why);
  if (!folder.valid()) {
    return false;
  }
  const std::string name = base_name(entry.path);
  Fd file(::openat(folder.get(), name.c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.valid()) {
    why = "cannot create " + quoted(entry.path) + ": " + errno_text(errno);
    return false;
  }
  const auto crc = copy_bytes(archive.fd.get(), entry.offset, entry.size, file.get(), why);
  if (crc && *crc != entry.crc) {
    why =
        "entry " + quoted(entry.path) + " is damaged (check sum mismatch); the archive is corrupt";
  }
  if (!crc) {
    why = "cannot extract " + quoted(entry.path) + ": " + why;
  }
  if (!crc || *crc != entry.crc) {
    ::unlinkat(folder.get(), name.c_str(), 0);
    return false;
  }
  if (::close(file.release()) != 0) {
    why = "cannot write " + quoted(entry.path) + ": " + errno_text(errno);
    return false;
  }
  return true;
}

// The names in `folder`, sorted; no value and the reason when it cannot be listed.
std::optional<std::vector<std::string>> list_folder(const std::string& folder, std::string& why) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    why = "cannot read folder " + quoted(folder) + ": " + errno_text(errno);
    return std::nullopt;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  const int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) {
    why = "cannot read folder " + quoted(folder) + ": " + errno_text(read_error);
    return std::nullopt;
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string join(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A file found under the folder that create_archive packs.
struct SourceFile {
  std::string entry_path;
  std::string disk_path;
};

// Adds the regular files below `folder` (symbolic links to files followed, to folders not) to
// `files`, skipping the file `skip` (the archive itself when it lies inside the folder).
bool collect_files(const std::string& folder, const std::string& prefix, const struct stat& skip,
                   std::vector<SourceFile>& files, std::string& why) {
  const auto names = list_folder(folder, why);
  if (!names) {
    return false;
  }
  for (const auto& name : *names) {
    const std::string disk_path = join(folder, name);
    const std::string entry_path = prefix.empty() ? name : prefix + "/" + name;
    struct stat info {};
    if (::lstat(disk_path.c_str(), &info) != 0) {
      why = "cannot read " + quoted(disk_path) + ": " + errno_text(errno);
      return false;
    }
    if (S_ISDIR(info.st_mode)) {
      if (!collect_files(disk_path, entry_path, skip, files, why)) {
        return false;
      }
      continue;
    }
    if (::stat(disk_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      continue;  // not a file: a dangling link, a socket, a link to a folder
    }
    if (info.st_dev == skip.st_dev && info.st_ino == skip.st_ino) {
      continue;
    }
    files.push_back({entry_path, disk_path});
  }
  return true;
}

// Adds the file at `disk_path` to `writer` as `entry_path`; its size on success.
std::optional<std::uint64_t> add_file(ArchiveWriter& writer, const std::string& entry_path,
                                      const std::string& disk_path, std::string& why) {
  const Fd file(::open(disk_path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0) {
    why = "cannot read " + quoted(disk_path) + ": " + errno_text(errno);
    return std::nullopt;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (!writer.add(entry_path, file.get(), 0, size, std::nullopt, why)) {
    return std::nullopt;
  }
  return size;
}

void report_leftovers(const std::string& archive_path, std::ostream& out) {
  for (const auto& path : remove_leftover_temporaries(archive_path)) {
    out << "removed " << quoted(path) << ", left by an interrupted run\n";
  }
}

}  // namespace

bool extract_archive(const std::string& archive_path, const std::string& folder, std::ostream& out,
                     std::string& why) {
  const auto archive = open_archive(archive_path, why);
  if (!archive) {
    return false;
  }
  if (!make_folders(folder, why)) {
    why = "cannot create folder " + quoted(folder) + ": " + why;
    return false;
  }
  const Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) {
    why = "cannot open folder " + quoted(folder) + ": " + errno_text(errno);
    return false;
  }
  std::uint64_t bytes = 0;
  for (const auto& entry : archive->entries) {
    if (!extract_entry(*archive, entry, root.get(), why)) {
      return false;
    }
    bytes += entry.size;
  }
  out << "extracted " << archive->entries.size() << " files (" << bytes << " bytes) into " << folder
      << "\n";
  return true;
}

bool reimport_folder(const std::string& archive_path, const std::string& folder, std::ostream& out,
                     std::string& why) {
  const auto archive = open_archive(archive_path, why);
  if (!archive) {
    return false;
  }
  const auto names = list_folder(folder, why);
  if (!names) {
    return false;
  }
  std::map<std::string, std::vector<std::size_t>> by_name;
  for (std::size_t i = 0; i < archive->entries.size(); ++i) {
    by_name[base_name(archive->entries[i].path)].push_back(i);
  }
  std::map<std::size_t, std::string> replacements;  // entry index -> file name in the folder
  for (const auto& name : *names) {
    struct stat info {};
    if (::stat(join(folder, name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      out << "skipped " << quoted(name) << ": not a regular file\n";
      continue;
    }
    const auto found = by_name.find(name);
    if (found == by_name.end()) {
      out << "skipped " << quoted(name) << ": no entry of the archive has that name\n";
      continue;
    }
    if (found->second.size() > 1) {
      why = quoted(name) + " matches " + std::to_string(found->second.size()) + " entries (";
      for (std::size_t i = 0; i < found->second.size(); ++i) {
        why += (i == 0 ? "" : ", ") + quoted(archive->entries[found->second[i]].path);
      }
      why += "); the archive is left unchanged";
      return false;
    }
    replacements[found->second.front()] = name;
  }
  if (replacements.empty()) {
    out << "nothing to re-import; the archive is unchanged\n";
    return true;
  }
  report_leftovers(archive_path, out);
  ArchiveWriter writer(archive_path);
  if (!writer.begin(archive->mode, why)) {
    return false;
  }
  for (std::size_t i = 0; i < archive->entries.size(); ++i) {
    const ArchiveEntry& entry = archive->entries[i];
    const auto replacement = replacements.find(i);
    if (replacement == replacements.end()) {
      if (!writer.add(entry.path, archive->fd.get(), entry.offset, entry.size, entry.crc, why)) {
        return false;
      }
      continue;
    }
    const auto size = add_file(writer, entry.path, join(folder, replacement->second), why);
    if (!size) {
      return false;
    }
    out << "re-imported " << entry.path << " (" << entry.size << " -> " << *size << " bytes)\n";
  }
  if (!writer.commit(why)) {
    return false;
  }
  out << "re-imported " << replacements.size() << " of " << archive->entries.size()
      << " entries into " << archive_path << "\n";
  return true;
}

bool create_archive(const std::string& archive_path, const std::string& folder, std::ostream& out,
                    std::string& why) {
  struct stat folder_info {};
  if (::stat(folder.c_str(), &folder_info) != 0) {
    why = "cannot read folder " + quoted(folder) + ": " + errno_text(errno);
    return false;
  }
  if (!S_ISDIR(folder_info.st_mode)) {
    why = "cannot read folder " + quoted(folder) + ": " + errno_text(ENOTDIR);
    return false;
  }
  report_leftovers(archive_path, out);
  struct stat skip {};  // stays zero, matching no file, when there is no archive yet
  std::ignore = ::stat(archive_path.c_str(), &skip);
  std::vector<SourceFile> files;
  if (!collect_files(folder, "", skip, files, why)) {
    return false;
  }
  ArchiveWriter writer(archive_path);
  if (!writer.begin(default_file_mode(), why)) {
    return false;
  }
  std::uint64_t bytes = 0;
  for (const auto& file : files) {
    const auto size = add_file(writer, file.entry_path, file.disk_path, why);
    if (!size) {
      return false;
    }
    bytes += *size;
  }
  if (!writer.commit(why)) {
    return false;
  }
  out << "created " << archive_path << ": " << files.size() << " files (" << bytes << " bytes)\n";
  return true;
}

bool list_archive(const std::string& archive_path, std::ostream& out, std::string& why) {
  const auto archive = open_archive(archive_path, why);
  if (!archive) {
    return false;
  }
  std::uint64_t bytes = 0;
  for (const auto& entry : archive->entries) {
    char line[48];
    std::snprintf(line, sizeof line, "%12llu  %08x  ", static_cast<unsigned long long>(entry.size),
                  static_cast<unsigned>(entry.crc));
    out << line << entry.path << "\n";
    bytes += entry.size;
  }
  out << archive->entries.size() << " entries, " << bytes << " bytes\n";
  return true;
}
