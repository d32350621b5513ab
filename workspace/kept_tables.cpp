/*
 * Keeps, on disk, the bytes needed to take a PAK's tables back: a checked text list plus one file
 * of bytes per digest. The list goes to text through format_kept_tables and comes back through
 * parse_kept_tables, which must agree on field order. After a proved write-back,
 * kept_after_proved_run works out the next list in memory without touching the disk. The bytes
 * have to be stored with keep_table_bytes before save_kept_tables writes a list naming them,
 * because saving does not look for them; missing_kept_bytes tells which are absent or altered. The
 * digest in a file's name is what ties it to the list.
 */
#include "workspace/kept_tables.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <utility>

#include "workspace/file_io.h"
#include "workspace/checked_text.h"
#include "workspace/folders.h"
#include "workspace/paths.h"
#include "workspace/stream_digest.h"

namespace {

constexpr std::string_view HEADER = "rosekit-kept-tables 2";
// Must stay as long as HEADER: the parser cuts the body at HEADER's length for both versions.
constexpr std::string_view HEADER_1 = "rosekit-kept-tables 1";
constexpr std::string_view LIST_NAME = "清单";
// Followed by 16 hex digits in a file name. Changing it would orphan the bytes already kept, since
// neither lookup nor cleaning would recognise them.
constexpr std::string_view BYTES_PREFIX = "表-";
constexpr std::size_t TIME_SIZE = 19;  // "%Y-%m-%d %H:%M:%S"

// A list is a few lines a table and REMEMBERED_WRITES digests; anything larger is not one.
constexpr std::size_t LARGEST_LIST = 4 << 20;

// A time as the list writes it: 19 characters without a line break.
bool is_time(std::string_view text) {
  // The time is written unescaped, so a line break in it would split the list's line. Nothing else
  // about its characters is checked.
  return text.size() == TIME_SIZE && text.find_first_of("\n\r") == std::string_view::npos;
}

// "{digest} {time} {table}" of an original.
std::optional<KeptVersion> parse_original(std::string_view value) {
  // The smallest value has 38 bytes: digest at 0 to 15, a space at 16, time at 17 to 35, a space
  // at 36, and at least one byte of table from 37. Checking the size first keeps the indexing and
  // substr calls in range.
  if (value.size() < 16 + 1 + TIME_SIZE + 2 || value[16] != ' ' || value[17 + TIME_SIZE] != ' ') {
    return std::nullopt;
  }
  const auto digest = parse_hex64(value.substr(0, 16));
  auto table = unescaped_field(value.substr(18 + TIME_SIZE));
  if (!digest || !is_time(value.substr(17, TIME_SIZE)) || !table || table->empty()) {
    return std::nullopt;
  }
  return KeptVersion{std::move(*table), *digest, std::string(value.substr(17, TIME_SIZE))};
}

// "{before} {after} {table}" of a table the last write-back changed.
std::optional<TableDigest> parse_before(std::string_view value) {
  // The smallest value has 35 bytes: a digest at 0 to 15, a space at 16, the second digest at 17
  // to 32, a space at 33, and the table from 34, which may itself contain spaces.
  if (value.size() < 35 || value[16] != ' ' || value[33] != ' ') {
    return std::nullopt;
  }
  const auto before = parse_hex64(value.substr(0, 16));
  const auto after = parse_hex64(value.substr(17, 16));
  auto table = unescaped_field(value.substr(34));
  if (!before || !after || !table || table->empty()) {
    return std::nullopt;
  }
  return TableDigest{std::move(*table), *before, *after};
}

// These words are stored in the list's "what" line, so renaming one makes lists already written
// with it unreadable.
constexpr std::pair<KeptRun, std::string_view> RUN_NAMES[] = {
    {KeptRun::RUN, "run"}, {KeptRun::SWAP, "swap"}, {KeptRun::UNDO, "undo"},
    {KeptRun::REDO, "redo"}, {KeptRun::RESTORE, "restore"}};

std::string_view run_name(KeptRun run) {
  for (const auto& [each, name] : RUN_NAMES) {
    if (each == run) {
      return name;
    }
  }
  return "run";
}

// An unknown word gives nothing, and the parser then refuses the whole list rather than taking it
// for RUN.
std::optional<KeptRun> run_named(std::string_view name) {
  for (const auto& [each, each_name] : RUN_NAMES) {
    if (each_name == name) {
      return each;
    }
  }
  return std::nullopt;
}

// Makes `folder` when missing and syncs it with the two folders above it (the folder of
// every PAK's kept tables, and the one that holds it): a power cut must not drop the
// folder with what it keeps.
bool make_synced_folder(const std::string& folder, std::string& why) {
  if (!make_directory_tree(folder, why)) {
    return false;
  }
  const std::string above = folder_of(folder);
  return sync_folder(folder, why) && sync_folder(above, why) && sync_folder(folder_of(above), why);
}

std::string list_path(const std::string& folder) { return join_path(folder, LIST_NAME); }

// Deliberately strict, prefix plus exactly 16 hex digits, because remove_unkept_files deletes what
// matches and is not named.
bool is_kept_bytes_name(std::string_view name) {
  return name.size() == BYTES_PREFIX.size() + 16 &&
         name.substr(0, BYTES_PREFIX.size()) == BYTES_PREFIX &&
         parse_hex64(name.substr(BYTES_PREFIX.size())).has_value();
}

}  // namespace

// Writes the current header whatever kept.version says, so a list read as version 1 becomes
// version 2 when saved.
std::string format_kept_tables(const KeptTables& kept) {
  std::string text = std::string(HEADER) + "\n";
  text += "pak " + escaped_field(kept.pak) + "\n";
  for (const KeptVersion& original : kept.originals) {
    text += "original " + hex64(original.digest) + " " + original.time + " " +
            escaped_field(original.table) + "\n";
  }
  // An empty last_time means no write-back is kept; the tables in `last` are then not written
  // either.
  if (!kept.last_time.empty()) {
    text += "last " + kept.last_time + "\n";
    text += "what " + std::string(run_name(kept.last_run)) + "\n";
    // The parser refuses a "rules" line after anything but a swap, so one written here for another
    // run would spoil the whole list.
    if (kept.last_run == KeptRun::SWAP && !kept.last_rules.empty()) {
      text += "rules " + escaped_field(kept.last_rules) + "\n";
    }
    for (const TableDigest& table : kept.last) {
      text += "before " + hex64(table.before) + " " + hex64(table.after) + " " +
              escaped_field(table.table) + "\n";
    }
  }
  for (const std::uint64_t digest : kept.written) {
    text += "written " + hex64(digest) + "\n";
  }
  // The digest is taken before this line is appended, so it covers everything above, header and
  // line ends included.
  text += "check " + hex64(digest_of_text(text)) + "\n";
  return text;
}

std::optional<KeptTables> parse_kept_tables(std::string_view text) {
  int version = KEPT_TABLES_VERSION;
  // The line end is part of the comparison, so a header such as "rosekit-kept-tables 10" is not
  // mistaken for version 1.
  if (text.substr(0, HEADER_1.size() + 1) == std::string(HEADER_1) + "\n") {
    version = 1;
  } else if (text.substr(0, HEADER.size() + 1) != std::string(HEADER) + "\n") {
    return std::nullopt;
  }
  const std::string_view body = text.substr(HEADER.size() + 1);  // both headers are as long
  FieldLines lines(body);
  KeptTables kept;
  kept.version = version;
  const auto pak = lines.next("pak");
  auto pak_name = pak ? unescaped_field(*pak) : std::nullopt;
  if (!pak_name || pak_name->empty()) {
    return std::nullopt;
  }
  kept.pak = std::move(*pak_name);
  for (auto value = lines.next("original"); value; value = lines.next("original")) {
    auto original = parse_original(*value);
    if (!original) {
      return std::nullopt;
    }
    kept.originals.push_back(std::move(*original));
  }
  if (const auto last = lines.next("last")) {
    if (!is_time(*last)) {
      return std::nullopt;
    }
    kept.last_time = std::string(*last);
    // Version 1 has neither field, so last_run stays RUN and last_rules stays empty.
    if (version >= 2) {
      const auto what = lines.next("what");
      const auto run = what ? run_named(*what) : std::nullopt;
      if (!run) {
        return std::nullopt;
      }
      kept.last_run = *run;
      if (const auto rules = lines.next("rules")) {
        auto name = unescaped_field(*rules);
        if (*run != KeptRun::SWAP || !name || name->empty()) {
          return std::nullopt;
        }
        kept.last_rules = std::move(*name);
      }
    }
    for (auto value = lines.next("before"); value; value = lines.next("before")) {
      auto table = parse_before(*value);
      if (!table) {
        return std::nullopt;
      }
      kept.last.push_back(std::move(*table));
    }
  }
  for (auto value = lines.next("written"); value; value = lines.next("written")) {
    const auto digest = parse_hex64(*value);
    if (!digest) {
      return std::nullopt;
    }
    kept.written.push_back(*digest);
  }
  // Taken before the check line is read, so it marks the end of the bytes that the digest covers.
  const std::size_t checked = HEADER.size() + 1 + lines.at();
  const auto check = lines.next("check");
  // The check line must also end the text: bytes after it make the list invalid. A check that is
  // not a digest compares unequal and is refused as well.
  if (!check || HEADER.size() + 1 + lines.at() != text.size() ||
      parse_hex64(*check) != digest_of_text(text.substr(0, checked))) {
    return std::nullopt;
  }
  return kept;
}

// Example: a table goes from G to M, so G becomes its original and M joins `written`. The next run
// takes it from M to N: M is the tool's own, so G stays. If an update then brings U, the run that
// finds U makes it the original and reports the table in `new_originals`. A first original is not
// reported.
KeptTables kept_after_proved_run(const KeptTables& kept, const std::vector<TableDigest>& written,
                                 const std::string& time, std::vector<std::string>* new_originals,
                                 KeptRun run, const std::string& rules) {
  KeptTables after = kept;
  // Looks in the list from before this run, not in `after`, so what this run writes does not
  // affect how its own `before` digests are judged.
  const auto tool_wrote = [&](std::uint64_t digest) {
    return std::find(kept.written.begin(), kept.written.end(), digest) != kept.written.end();
  };
  after.last_time = time;
  after.last_run = run;
  after.last_rules = run == KeptRun::SWAP ? rules : "";
  // The earlier write-back is forgotten here, even when this run turns out to have changed
  // nothing.
  after.last.clear();
  after.version = KEPT_TABLES_VERSION;
  for (const TableDigest& table : written) {
    const auto original =
        std::find_if(after.originals.begin(), after.originals.end(),
                     [&](const KeptVersion& kept_one) { return kept_one.table == table.table; });
    if (table.before == table.after) {  // left as it was: a game update still follows
      if (original != after.originals.end() && original->digest != table.before && !tool_wrote(table.before)) {
        *original = {table.table, table.before, time};
        if (new_originals != nullptr) {
          new_originals->push_back(table.table);
        }
      }
      // An unchanged table joins neither `last` nor `written`: there is nothing to take back, and
      // its bytes may be the game's.
      continue;
    }
    if (original == after.originals.end()) {
      if (!tool_wrote(table.before)) {  // the tool's own bytes are no game's
        after.originals.push_back({table.table, table.before, time});
      }
    } else if (original->digest != table.before && !tool_wrote(table.before)) {
      *original = {table.table, table.before, time};
      if (new_originals != nullptr) {
        new_originals->push_back(table.table);
      }
    }
    after.last.push_back(table);
    // Erasing first also keeps each digest from appearing twice, so repeated swaps between the
    // same bytes do not push others out.
    std::erase(after.written, table.after);  // the newest stays at the end
    after.written.push_back(table.after);
  }
  // Drops from the front, the oldest: with 300 digests the first 44 go and 256 remain.
  if (after.written.size() > REMEMBERED_WRITES) {
    after.written.erase(after.written.begin(),
                        after.written.begin() +
                            static_cast<std::ptrdiff_t>(after.written.size() - REMEMBERED_WRITES));
  }
  // Without a changed table there is no write-back to undo, and an empty time is how the list says
  // so.
  if (after.last.empty()) {
    after.last_time.clear();
    after.last_run = KeptRun::RUN;
    after.last_rules.clear();
  }
  return after;
}

// Reads and digests the files in full, so a damaged or unreadable one counts as missing, not just
// an absent one. A digest that several tables share is returned once.
std::vector<std::uint64_t> missing_kept_bytes(const std::string& folder, const KeptTables& kept) {
  std::vector<std::uint64_t> named;
  for (const KeptVersion& original : kept.originals) {
    named.push_back(original.digest);
  }
  for (const TableDigest& table : kept.last) {
    named.push_back(table.before);
  }
  std::vector<std::uint64_t> missing;
  for (const std::uint64_t digest : named) {
    std::string why;
    const auto there = digest_of_file(kept_bytes_path(folder, digest), why);
    if ((!there || there->digest != digest) &&
        std::find(missing.begin(), missing.end(), digest) == missing.end()) {
      missing.push_back(digest);
    }
  }
  return missing;
}

// Only the file name counts, so PAKs of the same name in different directories share one folder.
std::string kept_tables_folder(std::string_view root, std::string_view pak) {
  return join_path(root, fitting_name("", base_name(pak), ""));
}

std::string kept_bytes_path(const std::string& folder, std::uint64_t digest) {
  return join_path(folder, std::string(BYTES_PREFIX) + hex64(digest));
}

KeptOnDisk read_kept_tables(const std::string& folder) {
  KeptOnDisk found;
  const SmallFile file = read_small_file(list_path(folder), LARGEST_LIST);
  if (file.kind == SmallFile::Kind::NONE) {
    return found;
  }
  // Set before the checks, so that a list which exists but fails one is told apart from no list at
  // all.
  found.kind = KeptOnDisk::Kind::NOT_BELIEVED;
  if (file.kind == SmallFile::Kind::UNREADABLE) {
    found.why = file.why;
    return found;
  }
  auto kept = parse_kept_tables(file.text);
  if (!kept) {
    found.why = "校验不符";
    return found;
  }
  found.kind = KeptOnDisk::Kind::BELIEVED;
  found.kept = std::move(*kept);
  return found;
}

bool keep_table_bytes(const std::string& folder, const std::string& from, std::uint64_t digest,
                      std::string& why) {
  const std::string path = kept_bytes_path(folder, digest);
  // A file of that name with other bytes is not accepted; the copy below is made in its place.
  if (const auto there = digest_of_file(path, why); there && there->digest == digest) {
    return true;  // kept already, by an earlier run or by another table
  }
  if (!make_synced_folder(folder, why)) {
    return false;
  }
  FileDigest read;
  if (!copy_file_with_metadata(from, path, why, &read)) {
    return false;
  }
  // The source may have changed since its digest was taken. The copy is judged by the bytes
  // actually read and removed on a mismatch, as its name would claim a digest it does not have.
  if (read.digest != digest) {
    ::unlink(path.c_str());
    why = describe_path_failure("内容已不是本次读到的", from);
    return false;
  }
  // Makes the new name last through a power cut before a list comes to rely on it.
  return sync_folder(folder, why);
}

bool save_kept_tables(const std::string& folder, const KeptTables& kept, std::string& why) {
  if (!make_synced_folder(folder, why) || !save_small_file(list_path(folder), format_kept_tables(kept), why)) {
    return false;
  }
  // Only after the new list is in place: stopping between the two leaves surplus files, whereas
  // the other order could leave the old list naming bytes already removed.
  remove_unkept_files(folder, kept);
  return true;
}

void remove_unkept_files(const std::string& folder, const KeptTables& kept) {
  std::vector<std::string> named;
  for (const KeptVersion& original : kept.originals) {
    named.push_back(std::string(base_name(kept_bytes_path(folder, original.digest))));
  }
  // Only `before` is named: the bytes after a write-back are remembered by digest and not kept as
  // files.
  for (const TableDigest& table : kept.last) {
    named.push_back(std::string(base_name(kept_bytes_path(folder, table.before))));
  }
  remove_leftover_files(folder, [&](std::string_view name) {
    return temporary_name_stem(name).has_value() ||
           (is_kept_bytes_name(name) && std::find(named.begin(), named.end(), name) == named.end());
  });
  std::string why;  // a removal that does not last is done again by the next save
  static_cast<void>(sync_folder(folder, why));
}
