#include "workspace/safety_copy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "console/messages.h"
#include "console/terminal.h"
#include "console/unicode_text.h"
#include "console/visible_text.h"
#include "workspace/file_io.h"
#include "workspace/folders.h"
#include "workspace/local_time.h"
#include "workspace/paths.h"

// A restore is a rename: where the PAK has further hard links, only the name the run used
// gets the old content back. Phone shared storage has no hard links.

namespace {

// What a file that a copy put back replaced is renamed to, with a number from 2 after it
// when that name is taken: every such file is kept. The copy's name is numbered the same
// way when a file has it already.
constexpr std::string_view REPLACED_SUFFIX = ".恢复前的文件";
constexpr int MOST_FREE_NAMES = 1000;

// What the copy becomes after a proved re-import whose proof the journal could not take
// (a full disk): a name that no start puts back, numbered as above. A start that finds
// it, holding the bytes the journal says the PAK held, knows the write-back was proved.
constexpr std::string_view UNRECORDED_PROOF_SUFFIX = ".写回前的文件";

// What a journal that is not believed is renamed to, numbered in the same way.
constexpr std::string_view UNBELIEVED_JOURNAL_SUFFIX = ".无法读取";

// What the copy becomes when it cannot be removed after a successful re-import: a hidden
// name with the tool's name, which no start puts back, and which start-up removes when
// the journal of a proved write-back finds its copy there.
constexpr std::string_view USED_COPY_START = ".";
constexpr std::string_view USED_COPY_END = ".rosekit-used";

// The archive tool writes a PAK into ".{name}.rkpak-tmp-XXXXXX" beside it, the name cut
// at 200 bytes, and renames that over the PAK.
constexpr std::string_view ARCHIVE_TEMPORARY_MARK = ".rkpak-tmp-";
constexpr std::size_t ARCHIVE_NAME_LIMIT = 200;
constexpr std::size_t ARCHIVE_TEMPORARY_LETTERS = 6;

bool exists_unfollowed(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// The names beside the PAK file `file`.
std::string beside(const std::string& file, std::string_view start, std::string_view end) {
  return join_path(folder_of(file), fitting_name(start, base_name(file), end));
}
std::string copy_of(const std::string& file) { return beside(file, "", SAFETY_COPY_SUFFIX); }
std::string used_copy_of(const std::string& file) { return beside(file, USED_COPY_START, USED_COPY_END); }

// The first free name of `path` with `suffix` and, after the first, a number from 2.
// Nothing when every one is taken.
std::optional<std::string> free_name(const std::string& path, std::string_view suffix) {
  for (int n = 1; n <= MOST_FREE_NAMES; ++n) {
    const std::string end = std::string(suffix) + (n == 1 ? "" : std::to_string(n));
    const std::string name = beside(path, "", end);
    if (!exists_unfollowed(name)) {
      return name;
    }
  }
  return std::nullopt;
}

// The name that `path` is kept under beside the PAK file `file`, among the names of
// free_name: a kept file of that kind that holds the same bytes already (its twin: `path`
// is then not kept again), else the first free one.
struct KeptName {
  std::string path;
  bool twin = false;
};

std::optional<KeptName> kept_name_for(const std::string& path, const std::string& file,
                                      std::string_view suffix) {
  struct stat info;
  const bool readable = ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  std::optional<KeptName> free;
  for (int n = 1; n <= MOST_FREE_NAMES; ++n) {
    const std::string name =
        beside(file, "", std::string(suffix) + (n == 1 ? "" : std::to_string(n)));
    struct stat kept;
    if (::lstat(name.c_str(), &kept) != 0) {
      if (!free) {
        free = KeptName{name, false};
      }
      continue;
    }
    std::string why;
    if (readable && S_ISREG(kept.st_mode) && kept.st_size == info.st_size &&
        compare_files(path, name, why) == FileMatch::SAME) {
      return KeptName{name, true};
    }
  }
  return free;
}

// Keeps `path` under `kept`: a rename, or a removal when `kept` is its twin. False, with
// errno set, when that failed.
bool move_to_kept(const std::string& path, const KeptName& kept) {
  return kept.twin ? ::unlink(path.c_str()) == 0 : ::rename(path.c_str(), kept.path.c_str()) == 0;
}

// Syncs the folder of `file` after a rename or removal there. A failure is not reported:
// the rename is done, and nothing else can be done about its durability.
void sync_folder_of(const std::string& file) {
  std::string why;
  static_cast<void>(sync_folder(folder_of(file), why));
}

// True when `name`, beside the PAK file named `pak_name`, is a temporary that the archive
// tool writes a PAK into.
bool is_archive_temporary(std::string_view name, std::string_view pak_name) {
  const std::string archive_stem =
      "." + std::string(pak_name.substr(0, ARCHIVE_NAME_LIMIT)) + std::string(ARCHIVE_TEMPORARY_MARK);
  return name.size() == archive_stem.size() + ARCHIVE_TEMPORARY_LETTERS &&
         name.substr(0, archive_stem.size()) == archive_stem &&
         is_letters_and_digits(name.substr(archive_stem.size()));
}

// Removes the archive tool's temporaries that this re-import left beside the PAK: those
// that were not there before it started (a file of the same form from before is not ours).
void remove_archive_temporaries(const SafetyCopy& safety) {
  const std::string_view name = base_name(safety.file);
  remove_leftover_files(folder_of(safety.file), [&](std::string_view entry) {
    return is_archive_temporary(entry, name) &&
           std::find(safety.beside_before.begin(), safety.beside_before.end(), entry) == safety.beside_before.end();
  });
  sync_folder_of(safety.file);
}

// The room a copy of `file` needs beside it and the room its folder has; nothing when
// that cannot be told (the copy itself will then say).
struct Room {
  std::uint64_t needed = 0;
  std::uint64_t free = 0;
};

std::optional<Room> room_for_copy(const std::string& file) {
  struct stat info;
  struct statvfs room;
  if (::stat(file.c_str(), &info) != 0 || ::statvfs(folder_of(file).c_str(), &room) != 0) {
    return std::nullopt;
  }
  return Room{static_cast<std::uint64_t>(info.st_size),
              static_cast<std::uint64_t>(room.f_bavail) * static_cast<std::uint64_t>(room.f_frsize)};
}

// The row that shows the copy going, at a terminal, once it has taken more than a moment:
// "正在保留打包前备份 {done}/{size} MiB"; it ends with the copy.
class CopyRow {
 public:
  CopyRow() : at_terminal_(::isatty(STDOUT_FILENO) == 1), start_(std::chrono::steady_clock::now()) {}
  ~CopyRow() {
    if (drawn_) {
      end_open_line();
    }
  }
  CopyRow(const CopyRow&) = delete;
  CopyRow& operator=(const CopyRow&) = delete;

  void show(std::uint64_t copied, std::uint64_t size) {
    if (!at_terminal_ || (!drawn_ && std::chrono::steady_clock::now() - start_ < MOMENT)) {
      return;
    }
    const std::string text = "正在保留打包前备份 " + std::to_string(copied >> 20) + "/" +
                             std::to_string(size >> 20) + " MiB";
    drawn_ = true;
    draw_open_line("\r" + std::string(PINK) + text + std::string(RESET), display_width(text), terminal_columns());
    flush_output();
  }

 private:
  static constexpr std::chrono::milliseconds MOMENT{500};
  const bool at_terminal_;
  const std::chrono::steady_clock::time_point start_;
  bool drawn_ = false;
};

// True when `path` is a regular file holding the bytes `bytes` stands for.
bool holds(const std::string& path, const FileDigest& bytes) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != bytes.size) {
    return false;
  }
  std::string why;
  return digest_of_file(path, why) == std::optional<FileDigest>(bytes);
}

// The first line of a start that put a PAK back.
constexpr std::string_view INTERRUPTED_LEAD = "⚠ 上次运行在打包时中断，已用打包前备份恢复PAK文件: ";
constexpr std::string_view CUT_LEAD =
    "⚠ 上次写回的PAK没有完整存到存储上，已用打包前备份恢复PAK文件: ";

// `lead` and the PAK's name, then where the file that stood in its place is kept.
void say_put_back(std::string_view lead, const WriteBackJournal& journal) {
  std::string line = std::string(lead) + visible_text(base_name(journal.pak));
  if (!journal.kept.empty() && exists_unfollowed(journal.kept)) {
    line += "（没写完的PAK在 " + visible_text(base_name(journal.kept)) + "，确认PAK正常后可删除）";
  }
  print_warning(line);
}

// True when a file beside the PAK that a proved re-import kept its copy under, its proof
// unrecorded, holds the bytes the journal says the PAK held before.
bool copy_kept_after_unrecorded_proof(const WriteBackJournal& journal) {
  for (int n = 1; n <= MOST_FREE_NAMES; ++n) {
    const std::string end =
        std::string(UNRECORDED_PROOF_SUFFIX) + (n == 1 ? "" : std::to_string(n));
    if (holds(beside(journal.pak_file, "", end), journal.pak_bytes)) {
      return true;
    }
  }
  return false;
}

// Puts the PAK of `journal` back from its copy, which holds what the journal says the PAK
// held: the file in the PAK's place is kept first (the journal names where, so that a
// start cut short here is finished by the next, line and all), unless it is the copy's
// twin. False when a rename failed (the next start tries again).
bool put_back_at_start(WriteBackJournal& journal, std::string_view lead) {
  const std::string& file = journal.pak_file;
  const std::string& copy = journal.copy;
  const std::string shown = visible_text(base_name(journal.pak));
  if (exists_unfollowed(file)) {
    std::string why;
    if (compare_files(file, copy, why) == FileMatch::SAME) {
      ::unlink(copy.c_str());  // the PAK was not touched: the copy is not needed
      sync_folder_of(file);
      print_warning("⚠ 上次运行在打包时中断，PAK未被改动: " + shown);
      return true;
    }
    const auto kept = kept_name_for(file, file, REPLACED_SUFFIX);
    if (kept) {
      journal.kept = kept->path;
      static_cast<void>(save_journal(journal, why));  // without it, only a cut start's line is lost
    }
    if (!kept || !move_to_kept(file, *kept)) {
      print_error("无法用打包前备份恢复PAK文件: " +
                  (kept ? describe_errno(errno, file) : visible_text(file)) + "，备份保留在 " +
                  visible_text(copy));
      return false;
    }
  }
  if (::rename(copy.c_str(), file.c_str()) != 0) {
    print_error("无法用打包前备份恢复PAK文件: " + describe_errno(errno, copy));
    return false;
  }
  sync_folder_of(file);
  say_put_back(lead, journal);
  return true;
}

// The PAK of a write-back that a killed run left unfinished. The copy is put back only
// when it holds what the journal says the PAK held; the PAK is left as it is when it
// holds that still. False when a rename failed (the next start tries again).
bool finish_interrupted_write_back(WriteBackJournal& journal, std::string_view lead) {
  const std::string& file = journal.pak_file;
  const std::string shown = visible_text(base_name(journal.pak));
  if (journal.copy.empty()) {
    if (!holds(file, journal.pak_bytes)) {
      print_warning("⚠ 上次运行在没有打包前备份时打包中断，PAK可能已损坏: " + shown);
    }
    return true;
  }
  const std::string& copy = journal.copy;
  if (!exists_unfollowed(copy)) {
    if (holds(file, journal.pak_bytes)) {
      if (!journal.kept.empty()) {  // a start that put it back was cut short before its line
        say_put_back(lead, journal);
      }
    } else if (!copy_kept_after_unrecorded_proof(journal)) {
      print_warning("⚠ 上次运行在打包时中断，找不到打包前备份 " + visible_text(base_name(copy)) +
                    "，PAK可能已损坏: " + shown);
    }
    return true;
  }
  if (!holds(copy, journal.pak_bytes)) {
    print_warning("⚠ 打包前备份与打包日志不符，没有用它恢复: " + shown + " 和 " +
                  visible_text(base_name(copy)) + " 都已保留");
    return true;
  }
  return put_back_at_start(journal, lead);
}

// Removes the copy of a proved write-back, under its name or the used one, when the PAK
// holds what the proof says (or the bytes from before: the user put them back). When it
// holds neither, a cut took part of the write: the PAK is put back from the copy as for an
// unfinished write-back. A journal of an earlier version, without the new PAK's bytes, has
// its copy removed. False when a rename failed.
bool settle_proved_write_back(WriteBackJournal& journal) {
  const std::string used = used_copy_of(journal.pak_file);
  const bool proof_stands = !journal.new_pak_bytes ||
                            holds(journal.pak_file, *journal.new_pak_bytes) ||
                            holds(journal.pak_file, journal.pak_bytes);
  if (!proof_stands) {
    for (const std::string& copy : {journal.copy, used}) {
      if (!copy.empty() && holds(copy, journal.pak_bytes)) {
        journal.state = WriteBackState::STARTED;  // no longer proved: the next start goes on
        journal.tables.clear();
        journal.new_pak_bytes.reset();
        journal.copy = copy;
        return put_back_at_start(journal, CUT_LEAD);
      }
    }
  }
  for (const std::string& leftover : {journal.copy, used}) {
    if (!leftover.empty() && holds(leftover, journal.pak_bytes)) {
      ::unlink(leftover.c_str());
      sync_folder_of(leftover);
    }
  }
  return true;
}

// Keeps a journal that is not believed under a new name, with one line: nothing is done
// on its account.
void set_aside_unbelieved_journal(const std::string& journal_path, const std::string& why) {
  const auto aside = free_name(journal_path, UNBELIEVED_JOURNAL_SUFFIX);
  if (aside && ::rename(journal_path.c_str(), aside->c_str()) == 0) {
    sync_folder_of(journal_path);
    print_warning("⚠ 打包日志无法读取（" + why + "），已改名为 " + visible_text(base_name(*aside)) +
                  " 保留，没有恢复任何文件");
  } else {
    print_warning("⚠ 打包日志无法读取（" + why + "），没有恢复任何文件");
  }
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
  char text[32];
  if (bytes >= (std::uint64_t{1} << 30)) {
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / static_cast<double>(1 << 30));
  } else if (bytes >= (std::uint64_t{1} << 20)) {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / static_cast<double>(1 << 20));
  } else {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  }
  return text;
}

std::string room_shortage_text(std::uint64_t needed, std::uint64_t free) {
  return "需要 " + size_text(needed) + "，可用 " + size_text(free);
}

WriteBackJournal write_back_journal_for(const std::string& journal_path, const std::string& pak) {
  WriteBackJournal journal;
  journal.path = journal_path;
  journal.state = WriteBackState::STARTED;
  journal.time = local_time_text();
  journal.pak = pak;
  journal.pak_file = file_named_by(pak);
  return journal;
}

void record_in_journal(WriteBackJournal& journal, bool (*next)(WriteBackJournal&, std::string&)) {
  std::string why;
  if (!next(journal, why)) {
    print_warning("⚠ 无法更新打包日志（" + why + "）");
  }
}

void save_started_journal(WriteBackJournal& journal) {
  journal.state = WriteBackState::STARTED;
  journal.tables.clear();
  std::string why;
  if (!save_journal(journal, why)) {
    print_warning("⚠ 无法写入打包日志（" + why + "），工具若被强行结束，下次启动不会自动恢复PAK");
  }
}

std::optional<SafetyCopy> keep_safety_copy(const std::string& pak, WriteBackJournal* journal) {
  SafetyCopy safety{pak, file_named_by(pak), "", {}, {}};
  // A file that already has the copy's name is not ours to replace (the journal names the
  // copy, so any free name serves).
  const auto free = free_name(safety.file, SAFETY_COPY_SUFFIX);
  if (!free) {
    print_warning("⚠ 无法保留PAK的打包前备份（" + describe_path_failure("同名文件过多", copy_of(safety.file)) + "）");
    return std::nullopt;
  }
  safety.copy = *free;
  if (const auto room = room_for_copy(safety.file); room && room->free < room->needed) {
    print_warning("⚠ 空间不足，无法保留PAK的打包前备份");
    print_warning("  " + room_shortage_text(room->needed, room->free));
    return std::nullopt;
  }
  const auto name_the_copy = [&](const FileDigest& bytes) {
    if (journal != nullptr) {
      journal->pak_file = safety.file;
      journal->pak_bytes = bytes;
      journal->copy = safety.copy;
      save_started_journal(*journal);
    }
  };
  std::string why;
  bool copied = false;
  {
    CopyRow row;
    copied = copy_large_file(safety.file, safety.copy, why, &safety.bytes, name_the_copy,
                             [&](std::uint64_t done, std::uint64_t size) { row.show(done, size); });
  }
  if (!copied) {
    print_warning("⚠ 无法保留PAK的打包前备份（" + why + "）");
    return std::nullopt;
  }
  // The copy must be on disk under its name before the archive tool touches the PAK.
  if (!sync_folder(folder_of(safety.file), why)) {
    ::unlink(safety.copy.c_str());
    print_warning("⚠ 无法保留PAK的打包前备份（" + why + "）");
    return std::nullopt;
  }
  if (auto names = list_directory(folder_of(safety.file), why)) {
    safety.beside_before = std::move(*names);
  }
  return safety;
}

bool put_back(const SafetyCopy& safety) {
  if (::rename(safety.copy.c_str(), safety.file.c_str()) != 0) {
    print_error("无法用打包前备份恢复PAK文件: " + describe_errno(errno, safety.file) + "，备份保留在 " +
                visible_text(safety.copy));
    return false;
  }
  sync_folder_of(safety.file);
  remove_archive_temporaries(safety);
  print_success("已用打包前备份恢复PAK文件: " + visible_text(base_name(safety.pak)));
  return true;
}

bool drop(const SafetyCopy& safety) {
  // The journal says the write-back is proved before this: no start puts the copy back.
  if (::unlink(safety.copy.c_str()) == 0) {
    sync_folder_of(safety.file);
    return true;
  }
  const int error = errno;
  // Should the journal not say so, a name that no start puts back keeps the success.
  const std::string used = used_copy_of(safety.file);
  if (!exists_unfollowed(used) && ::rename(safety.copy.c_str(), used.c_str()) == 0) {
    sync_folder_of(safety.file);
    print_warning("⚠ 无法删除打包前备份，已改名为 " + visible_text(base_name(used)) + "，下次启动时删除");
    return false;
  }
  print_error("无法删除打包前备份: " + describe_errno(error, safety.copy));
  return false;
}

void keep_copy_of_unrecorded_proof(const SafetyCopy& safety, const std::string& why) {
  const auto kept = kept_name_for(safety.copy, safety.file, UNRECORDED_PROOF_SUFFIX);
  if (!kept || !move_to_kept(safety.copy, *kept)) {
    print_error("无法更新打包日志（" + why + "），打包前备份保留在 " + visible_text(safety.copy) +
                "，下次启动会用它恢复PAK");
    return;
  }
  sync_folder_of(safety.file);
  print_warning("⚠ 无法更新打包日志（" + why + "）；PAK已写好，原来的PAK在 " +
                visible_text(base_name(kept->path)) + "，确认PAK正常后可删除");
}

bool recover_from_journal(const std::string& journal_path) {
  JournalOnDisk found = read_journal(journal_path);
  switch (found.kind) {
    case JournalOnDisk::Kind::NONE:
      return true;
    case JournalOnDisk::Kind::NOT_BELIEVED:
      set_aside_unbelieved_journal(journal_path, found.why);
      return false;
    case JournalOnDisk::Kind::BELIEVED:
      break;
  }
  WriteBackJournal& journal = found.journal;
  switch (journal.state) {
    case WriteBackState::STARTED:
      if (finish_interrupted_write_back(journal, INTERRUPTED_LEAD)) {
        record_in_journal(journal, journal_record_over);
      }
      break;
    case WriteBackState::PROVED:
      if (settle_proved_write_back(journal)) {
        record_in_journal(journal, journal_record_over);
      }
      break;
    case WriteBackState::OVER:
      break;
  }
  return true;
}

bool take_over_old_journal(const std::string& old_path, const std::string& journal_path) {
  JournalOnDisk old = read_journal(old_path);
  if (old.kind == JournalOnDisk::Kind::NONE) {
    return true;
  }
  if (old.kind == JournalOnDisk::Kind::NOT_BELIEVED) {
    set_aside_unbelieved_journal(old_path, old.why);
    return false;
  }
  const JournalOnDisk current = read_journal(journal_path);
  if (current.kind == JournalOnDisk::Kind::NOT_BELIEVED ||
      (current.kind == JournalOnDisk::Kind::BELIEVED &&
       current.journal.state != WriteBackState::OVER)) {
    return true;  // the workspace's own record first; this one waits for the next start
  }
  const WriteBackJournal& record = old.journal;
  const bool taken_over_before =
      current.kind == JournalOnDisk::Kind::BELIEVED && current.journal.time == record.time &&
      current.journal.pak_file == record.pak_file && current.journal.copy == record.copy;
  // Local times of the same phone, in a form that sorts as they follow each other.
  const bool newer =
      current.kind == JournalOnDisk::Kind::NONE || record.time > current.journal.time;
  if (newer && !taken_over_before) {
    WriteBackJournal moved = record;
    moved.path = journal_path;
    std::string why;
    if (!save_journal(moved, why)) {
      print_warning("⚠ 无法把工作目录中旧版本的打包日志移到工作区（" + why + "），下次启动再试");
      return true;
    }
  } else if (!taken_over_before && record.state != WriteBackState::OVER) {
    // A later write-back of the workspace may have rewritten its PAK since: what it names
    // stays as it is.
    std::string line = "⚠ 工作目录中旧版本的打包日志早于工作区的打包日志，没有据它恢复PAK";
    if (!record.copy.empty() && exists_unfollowed(record.copy)) {
      line += "；" + visible_text(base_name(record.copy)) + " 保留";
    }
    print_warning(line);
  }
  ::unlink(old_path.c_str());
  sync_folder_of(old_path);
  return newer && !taken_over_before ? recover_from_journal(journal_path) : true;
}
