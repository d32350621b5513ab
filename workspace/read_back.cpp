#include "workspace/read_back.h"

#include <cerrno>
#include <set>
#include <string_view>

#include <sys/stat.h>

#include "workspace/file_io.h"
#include "workspace/folders.h"
#include "workspace/paths.h"
#include "workspace/shell.h"

namespace {

// The unpack command of the archive tool, with options before the script.
std::string unpack_command(const std::string& options, const std::string& pak, const std::string& folder) {
  return "./qemu-i386 quickbms " + options + "解包.bms " + shell_quote(pak) + " " + shell_quote(folder);
}

// Why an unpack that ran did not give the tables.
std::string describe_unpack(const LimitedRun& run) {
  switch (run.outcome) {
    case LimitedRun::Outcome::Finished:
      return "解包返回码：" + std::to_string(run.status);
    case LimitedRun::Outcome::TimedOut:
      return "解包超时";
    case LimitedRun::Outcome::Failed:
      break;
  }
  return run.error;
}

bool ran_well(const LimitedRun& run) { return run.outcome == LimitedRun::Outcome::Finished && run.status == 0; }

// Makes `folder` an empty folder of its own (its parent exists: the workspace's "dat").
bool make_empty_folder(const std::string& folder, std::string& why) {
  if (!remove_directory_tree(folder, why)) {
    return false;
  }
  if (::mkdir(folder.c_str(), 0777) != 0) {
    why = describe_errno(errno, folder);
    return false;
  }
  return true;
}

// Compares the unpacked entries in `folder` with their copies.
void compare_tables(const std::string& folder, ReadBack& result) {
  for (ReadBack::Table& table : result.tables) {
    const std::string unpacked = join_path(folder, table.entry);
    struct stat info;
    if (::lstat(unpacked.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      continue;  // not unpacked: the PAK has no such entry
    }
    std::string why;
    const auto match = compare_files(unpacked, table.copy, why);
    if (!match) {
      result.error = why;
      return;
    }
    table.equal = *match == FileMatch::SAME;
    if (!table.equal) {
      table.in_pak = digest_of_file(unpacked, why);
    }
  }
  result.ran = true;
}

}  // namespace

bool ReadBack::proved() const {
  if (!ran) {
    return false;
  }
  for (const Table& table : tables) {
    if (!table.equal) {
      return false;
    }
  }
  return true;
}

std::string read_back_filter(const std::vector<WrittenTable>& tables) {
  std::set<std::string> seen;
  std::string filter;
  for (const WrittenTable& table : tables) {
    // The archive tool splits the filter at ",", ";", "|" and line breaks, trims blanks and
    // quotes from each wildcard and reads "{}" as "*": such a byte is given as "?", which
    // matches it and nothing that would widen the filter beyond one byte.
    std::string name(base_name(table.entry));
    for (char& c : name) {
      if (std::string_view(",;|\r\n\t \"{}").find(c) != std::string_view::npos) {
        c = '?';
      }
    }
    if (seen.insert(name).second) {
      filter += (filter.empty() ? "*" : ",*") + name;
    }
  }
  return filter;
}

ReadBack read_back_tables(const std::string& pak, const std::vector<WrittenTable>& tables,
                          const std::string& folder, int limit_seconds) {
  ReadBack result;
  for (const WrittenTable& table : tables) {
    result.tables.push_back({table.entry, table.copy, false, std::nullopt});
  }
  std::string why;
  if (!make_empty_folder(folder, why)) {
    result.error = why;
    return result;
  }
  LimitedRun run = run_with_time_limit(
      unpack_command("-f " + shell_quote(read_back_filter(tables)) + " ", pak, folder), limit_seconds);
  result.output_tail = std::move(run.output_tail);
  if (ran_well(run)) {
    compare_tables(folder, result);
  } else {
    result.error = describe_unpack(run);
  }
  // What cannot be removed now is removed at the next start; the comparison stands.
  static_cast<void>(remove_directory_tree(folder, why));
  return result;
}
