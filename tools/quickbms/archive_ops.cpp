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

// The answer to the question about a file larger than its entry.
enum class Answer { SKIP, QUIT, RETRY, NONE };

// Asks what to do with `entry_path`, whose file has `size` bytes and its entry `old_size`.
// The first letter of the answer line counts, in either case: "y" skips the file, "r" looks
// at it again, anything else (Enter) quits; end of input is no answer.
Answer ask_about_larger_file(const std::string& entry_path, std::uint64_t size,
                             std::uint64_t old_size, const Questions& questions) {
  questions.err << "\nError: file " << quoted(entry_path) << "\n"
                << "       is larger than its entry in the archive, which a re-import does\n"
                << "       not grow:\n\n"
                << "         new size: " << size << "\n"
                << "         old size: " << old_size << "\n\n"
                << "- do you want to skip this file, quit or retry? (y/N/r)\n"
                << "  y: continue with the next file and skip the current file\n"
                << "  N: (default) quit; the archive is left unchanged\n"
                << "  r: retry the reimporting so you can edit the file in the meantime\n"
                << "  " << std::flush;
  std::string line;
  if (!std::getline(questions.in, line)) {
    questions.err << "\n";
    return Answer::NONE;
  }
  const char first = line.empty() ? '\0' : line.front();
  if (first == 'y' || first == 'Y') {
    return Answer::SKIP;
  }
  return first == 'r' || first == 'R' ? Answer::RETRY : Answer::QUIT;
}

// Opens the file of the folder `root` that replaces `entry`, with its `size`. A file larger
// than the entry is asked about; skipped, `file` stays closed. FAILED and REFUSED say why.
ReimportEnd open_replacement(int root, const ArchiveEntry& entry, const Questions& questions,
                             Fd& file, std::uint64_t& size, std::string& why) {
  for (;;) {
    file = Fd(::openat(root, entry.path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0) {
      why = "cannot read " + quoted(entry.path) + ": " + errno_text(errno);
      return ReimportEnd::FAILED;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    if (size <= entry.size) {
      return ReimportEnd::DONE;
    }
    file = Fd();
    switch (ask_about_larger_file(entry.path, size, entry.size, questions)) {
      case Answer::SKIP:
        return ReimportEnd::DONE;
      case Answer::RETRY:
        continue;
      case Answer::QUIT:
        why = quoted(entry.path) + " is larger than its entry; the archive is left unchanged";
        return ReimportEnd::REFUSED;
      case Answer::NONE:
        why = quoted(entry.path) +
              " is larger than its entry and no answer came (end of input); the archive is "
              "left unchanged";
        return ReimportEnd::FAILED;
    }
  }
}

}  // namespace

bool extract_archive(const std::string& archive_path, const std::string& folder,
                     const EntryFilter& filter, std::ostream& out, std::string& why) {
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
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  for (const auto& entry : archive->entries) {
    if (!filter.selects(entry.path)) {
      continue;
    }
    if (!extract_entry(*archive, entry, root.get(), why)) {
      return false;
    }
    ++files;
    bytes += entry.size;
  }
  out << "extracted " << files << " files (" << bytes << " bytes) into " << folder << "\n";
  return true;
}

ReimportEnd reimport_folder(const std::string& archive_path, const std::string& folder,
                            const EntryFilter& filter, std::ostream& out,
                            const Questions& questions, std::string& why) {
  const auto archive = open_archive(archive_path, why);
  if (!archive) {
    return ReimportEnd::FAILED;
  }
  const Fd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) {
    why = "cannot read folder " + quoted(folder) + ": " + errno_text(errno);
    return ReimportEnd::FAILED;
  }
  std::vector<bool> in_folder(archive->entries.size(), false);
  std::size_t found = 0;
  for (std::size_t i = 0; i < archive->entries.size(); ++i) {
    const std::string& path = archive->entries[i].path;
    struct stat info {};
    if (!filter.selects(path) || ::fstatat(root.get(), path.c_str(), &info, 0) != 0) {
      continue;  // stored paths are checked: none leaves the folder
    }
    if (!S_ISREG(info.st_mode)) {
      out << "skipped " << quoted(path) << ": not a regular file\n";
      continue;
    }
    in_folder[i] = true;
    ++found;
  }
  const std::size_t left_original = archive->entries.size() - found;
  if (found == 0) {
    out << "- 0 files reimported; the archive is unchanged\n"
        << "- " << left_original << " files left original, not available in the folder\n";
    return ReimportEnd::DONE;
  }
  report_leftovers(archive_path, out);
  ArchiveWriter writer(archive_path);
  if (!writer.begin(archive->mode, why)) {
    return ReimportEnd::FAILED;
  }
  std::size_t written = 0;
  std::size_t skipped = 0;
  for (std::size_t i = 0; i < archive->entries.size(); ++i) {
    const ArchiveEntry& entry = archive->entries[i];
    Fd file;
    std::uint64_t size = 0;
    if (in_folder[i]) {
      const ReimportEnd opened = open_replacement(root.get(), entry, questions, file, size, why);
      if (opened != ReimportEnd::DONE) {
        return opened;
      }
      skipped += file.valid() ? 0 : 1;
    }
    if (!file.valid()) {
      if (!writer.add(entry.path, archive->fd.get(), entry.offset, entry.size, entry.crc, why)) {
        return ReimportEnd::FAILED;
      }
      continue;
    }
    if (!writer.add(entry.path, file.get(), 0, size, std::nullopt, why)) {
      return ReimportEnd::FAILED;
    }
    out << "re-imported " << entry.path << " (" << entry.size << " -> " << size << " bytes)\n";
    ++written;
  }
  if (written > 0 && !writer.commit(why)) {
    return ReimportEnd::FAILED;
  }
  out << "- " << written << " files reimported"
      << (written > 0 ? " into " + archive_path : std::string("; the archive is unchanged"))
      << "\n";
  if (skipped > 0) {
    out << "- " << skipped << " files skipped, larger than their entries\n";
  }
  out << "- " << left_original << " files left original, not available in the folder\n";
  return ReimportEnd::DONE;
}

bool create_archive(const std::string& archive_path, const std::string& folder,
                    const EntryFilter& filter, std::ostream& out, std::string& why) {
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
  files.erase(
      std::remove_if(files.begin(), files.end(),
                     [&](const SourceFile& file) { return !filter.selects(file.entry_path); }),
      files.end());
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

bool list_archive(const std::string& archive_path, const EntryFilter& filter, std::ostream& out,
                  std::string& why) {
  const auto archive = open_archive(archive_path, why);
  if (!archive) {
    return false;
  }
  std::size_t listed = 0;
  std::uint64_t bytes = 0;
  for (const auto& entry : archive->entries) {
    if (!filter.selects(entry.path)) {
      continue;
    }
    char line[48];
    std::snprintf(line, sizeof line, "%12llu  %08x  ", static_cast<unsigned long long>(entry.size),
                  static_cast<unsigned>(entry.crc));
    out << line << entry.path << "\n";
    ++listed;
    bytes += entry.size;
  }
  out << listed << " entries, " << bytes << " bytes\n";
  return true;
}
