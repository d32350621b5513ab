// The way back from the tool's write-backs into one PAK: for each item table written, the
// table as the game shipped it and as it was before the last proved write-back, kept in a
// folder of the PAK's own under the workspace.
//
// The folder holds plain files only: the list "清单" and one file of bytes per version,
// named "表-" and the 16 lowercase hex digits of their StreamDigest, so that a version two
// tables (or the original and the last run) share is kept once.
//
// The list: UTF-8 text, every line ending in "\n", one field per line, in this order:
//   rosekit-kept-tables 2                the format and its version (1: without `what`
//                                        and `rules`, its `last` the time it was kept)
//   pak {the PAK's file name}
//   original {digest} {time} {table}     one per table: the bytes as the game shipped them
//   last {time}                          only when a write-back is kept: the time of its
//                                          journal (when its re-import started)
//   what {swap|undo|redo|restore|run}      what it was ("run": not known)
//   rules {rule file's name}               a swap's only, when known
//   before {before} {after} {table}        one per table it wrote: the digests of its
//                                          bytes before (kept) and after it
//   written {digest}                     what the tool wrote, oldest first, a bounded number
//   check {StreamDigest of every byte of the lines above}
// {time} is local time, %Y-%m-%d %H:%M:%S; {table} is the table's path in the unpack folder.
// In the texts, "\" is written "\\", a line feed "\n" and a carriage return "\r". A text
// that is not exactly this, with its check, is no list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/write_back_journal.h"

// A kept version of one table.
struct KeptVersion {
  std::string table;  // its path in the unpack folder
  std::uint64_t digest = 0;
  std::string time;  // when it was kept

  friend bool operator==(const KeptVersion&, const KeptVersion&) = default;
};

// What a kept write-back was.
enum class KeptRun {
  RUN,      // not known (a list of version 1, or a write-back known from its journal alone)
  SWAP,     // a rule file's swap
  UNDO,     // a way back to the tables before the write-back before it
  REDO,     // an undo of an undo: the change put back
  RESTORE,  // a way back to the originals
};

// The version of the list this tool writes.
inline constexpr int KEPT_TABLES_VERSION = 2;

// What is kept for one PAK.
struct KeptTables {
  std::string pak{};                     // the PAK's file name
  std::vector<KeptVersion> originals{};  // one per table: as the game shipped it
  std::string last_time{};               // of the last proved write-back; "" when none is kept
  KeptRun last_run = KeptRun::RUN;       // what it was
  std::string last_rules{};              // a swap's rule file's name, when known
  std::vector<TableDigest> last{};       // the tables it changed: `before` is kept
  std::vector<std::uint64_t> written{};  // digests of the bytes the tool wrote, oldest first
  int version = KEPT_TABLES_VERSION;     // of the text it was read from

  friend bool operator==(const KeptTables&, const KeptTables&) = default;
};

// How many digests of written bytes the list remembers.
inline constexpr std::size_t REMEMBERED_WRITES = 256;

// The text of the list of `kept`, its check line included.
std::string format_kept_tables(const KeptTables& kept);

// The list a text holds; nothing when it is not one, with its check, to the byte.
std::optional<KeptTables> parse_kept_tables(std::string_view text);

// What a proved write-back of `written` (each table's digests before and after; a table
// it found and left, before equal to after) leaves kept, from what was kept before it, at
// `time`, the time of its journal:
// - a table's original is the first bytes the tool saw that it had not written itself:
//   kept as it was while the table's bytes before the run are that original or bytes the
//   tool wrote; otherwise (a game update, say) they are the new original, and the table is
//   named in `new_originals`; a table without one gets none from bytes the tool wrote,
//   nor from a table left as it was (a way back leaves such a table as it is);
// - the last write-back is this one, a `run` with `rules`: the tables it changed, with
//   their bytes before it;
// - the bytes it wrote join those the tool wrote (the oldest forgotten past
//   REMEMBERED_WRITES).
KeptTables kept_after_proved_run(const KeptTables& kept, const std::vector<TableDigest>& written,
                                 const std::string& time,
                                 std::vector<std::string>* new_originals = nullptr,
                                 KeptRun run = KeptRun::RUN, const std::string& rules = "");

// The digests of the kept bytes that `kept` names (its originals and the bytes before its
// last write-back) that are not in `folder` with those bytes.
std::vector<std::uint64_t> missing_kept_bytes(const std::string& folder, const KeptTables& kept);

// The folder of what is kept for `pak` below `root`: its file name, shortened as
// fitting_name does where it is too long.
std::string kept_tables_folder(std::string_view root, std::string_view pak);

// The file that holds the kept bytes of `digest` in `folder`.
std::string kept_bytes_path(const std::string& folder, std::uint64_t digest);

// What lies in a PAK's folder.
struct KeptOnDisk {
  enum class Kind { NONE, BELIEVED, NOT_BELIEVED } kind = Kind::NONE;
  KeptTables kept;  // when BELIEVED
  std::string why;  // when NOT_BELIEVED
};

// Reads the list in `folder`, at most a few MiB of it: a larger file is not believed.
KeptOnDisk read_kept_tables(const std::string& folder);

// Copies `from`, whose bytes must have the digest `digest`, into `folder` (made when
// missing) as the kept bytes of that digest, through a synced temporary, unless they are
// there already. False, with the reason, when the copy fails or its bytes are not those.
[[nodiscard]] bool keep_table_bytes(const std::string& folder, const std::string& from,
                                    std::uint64_t digest, std::string& why);

// Writes the list of `kept` into `folder` through a synced temporary and syncs the folder;
// then removes the kept bytes that the list no longer names, so that at most two
// versions a table stay. False, with the reason, when the list could not be written.
[[nodiscard]] bool save_kept_tables(const std::string& folder, const KeptTables& kept,
                                    std::string& why);

// Removes, silently, the tool's files in `folder` that `kept` does not name: kept bytes
// of a write-back that was not proved, and temporaries of a killed run.
void remove_unkept_files(const std::string& folder, const KeptTables& kept);
