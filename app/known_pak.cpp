/*
 * Decides whether a PAK still holds what the journal recorded, so that its item tables can be
 * unpacked alone. known_pak checks the record and then the bytes; its result goes to
 * unpack_known_tables, which runs the archive tool with a filter and tests each file with
 * is_item_table. The number of entries is held in one note for the whole process, because a
 * partial unpack leaves too few files to count.
 */
#include "app/known_pak.h"

#include <sys/stat.h>

#include "engine/target_search.h"
#include "workspace/file_io.h"
#include "workspace/folders.h"
#include "workspace/pack_limits.h"
#include "workspace/paths.h"
#include "workspace/read_back.h"
#include "workspace/shell.h"
#include "workspace/write_back_journal.h"

namespace {

// The entries noted by this run's unpack step, with the PAK they are of.
struct NotedEntries {
  std::string pak;
  std::uint64_t entries = 0;
};

std::optional<NotedEntries>& noted_entries() {
  static std::optional<NotedEntries> noted;
  return noted;
}

// The item tables under `root`, by their paths below it.
std::vector<std::string> item_tables_below(const std::string& root) {
  std::vector<std::string> tables;
  const std::string folder = root.empty() || root.back() == '/' ? root : root + "/";
  for (const MatchedFile& match :
       search_files_with_content_and_size(folder, ITEM_TABLE_PATTERN, ITEM_TABLE_MIN_SIZE_KB)) {
    // Cutting by length needs the slash at the end of `folder`: "unpack/Game/A" below "unpack/"
    // gives "Game/A".
    tables.push_back(match.file_path.substr(folder.size()));
  }
  return tables;
}

}  // namespace

std::optional<KnownPak> known_pak(const std::string& pak, const std::string& journal_path, std::string& why) {
  const JournalOnDisk found = read_journal(journal_path);
  const WriteBackJournal& journal = found.journal;
  // The reads of new_pak_bytes and entries further down rely on this check that both are set.
  if (found.kind != JournalOnDisk::Kind::BELIEVED || journal.pak != pak || journal.state == WriteBackState::STARTED ||
      !journal.new_pak_bytes || !journal.entries || journal.found.empty()) {
    why = NO_PROOF_OF_PAK;
    return std::nullopt;
  }
  // The size first: a PAK of another size is told without reading it.
  struct stat info;
  if (::stat(pak.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    why = PAK_UNREADABLE;
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(info.st_size) != journal.new_pak_bytes->size) {
    why = PAK_NOT_AS_PROVED;
    return std::nullopt;
  }
  std::string unread;
  const auto bytes = digest_of_file(pak, unread);
  if (!bytes) {
    why = PAK_UNREADABLE;
    return std::nullopt;
  }
  // An equal size does not prove equal content; a byte changed in place is caught only here.
  if (*bytes != *journal.new_pak_bytes) {
    why = PAK_NOT_AS_PROVED;
    return std::nullopt;
  }
  return KnownPak{*journal.entries, journal.found};
}

bool is_item_table(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a link to a table is refused. The size is tested before the
  // content is searched.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) < std::uint64_t{ITEM_TABLE_MIN_SIZE_KB} * 1024) {
    return false;
  }
  // A file that cannot be searched counts as no table.
  return file_contains_bytes(path, ITEM_TABLE_PATTERN).value_or(false);
}

bool unpack_known_tables(const std::string& pak, const KnownPak& known, const std::string& folder,
                         std::string& why) {
  std::vector<WrittenTable> by_name;
  for (const std::string& table : known.tables) {
    by_name.push_back({table, ""});
  }
  const std::string cmd = "./qemu-i386 quickbms -f " + shell_quote(read_back_filter(by_name)) + " 解包.bms " +
                          shell_quote(pak) + " " + shell_quote(folder);
  const LimitedRun run = run_with_time_limit(cmd, pack_time_limit(pak, known.entries));
  if (run.outcome != LimitedRun::Outcome::Finished || run.status != 0) {
    why = TABLES_NOT_UNPACKED;
    return false;
  }
  for (const std::string& table : known.tables) {
    // A good exit status does not show that every name in the filter matched, so one missing or
    // different table fails the whole unpack.
    if (!is_item_table(join_path(folder, table))) {
      why = TABLES_NOT_AS_PROVED;
      return false;
    }
  }
  return true;
}

void note_unpacked_entries(const std::string& pak, std::uint64_t entries) {
  noted_entries() = NotedEntries{pak, entries};
}

std::uint64_t unpacked_entries(const std::string& pak) {
  const auto& noted = noted_entries();
  // The paths are compared as text, so another spelling of the same path misses the note.
  if (noted && noted->pak == pak) {
    return noted->entries;
  }
  // Gives the PAK's entries only after a whole unpack: with two tables unpacked alone it would be
  // 2.
  return files_below(std::string(DAT_UNPACK_VESPER)).size();
}

std::vector<std::string> unpacked_item_tables() { return item_tables_below(std::string(DAT_UNPACK_VESPER)); }
