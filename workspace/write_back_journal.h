// The journal of a write-back: what the run that re-imports into a PAK wrote down before
// the archive tool started, and how far it got. Start-up acts on it alone, and the next
// run learns from it which tables the last proved write-back changed.
//
// Format: UTF-8 text, every line ending in "\n", one field per line, in this order:
//   rosekit-write-back 3                 the format and its version (1: without new-pak
//                                        and kept; 2: without entries, found, rules and
//                                        ended, as earlier versions wrote them)
//   state {started|proved|over}
//   time {local time the re-import started, %Y-%m-%d %H:%M:%S}
//   pak {the PAK as chosen}
//   pak-file {the file the archive tool rewrites: the PAK, or the file a link names}
//   pak-size {bytes of the PAK before the re-import, decimal}
//   pak-digest {their StreamDigest, 16 lowercase hex digits}
//   copy {the safety copy}               only when there is one; it holds the same bytes
//   new-pak-size {bytes}                 only once proved: the PAK the write-back left,
//   new-pak-digest {StreamDigest}        synced to the storage before the proof was written
//   kept {file}                          only while a start puts the PAK back: where the
//                                        file in the PAK's place goes (or its twin there)
//   table {before} {after} {name}        one per table written, only once proved: the
//                                        digests of its bytes before and after the run,
//                                        and its path in the unpack folder
//   entries {n}                          only once proved: how many entries the PAK holds
//   found {table}                        only once proved, one per item table the run
//                                        found, by its path in the unpack folder: with the
//                                        PAK's bytes the same, a later run unpacks these
//   rules {StreamDigest} {file name}     only once proved, a swap's: the rule file it
//                                        applied, the digest of its bytes and its name
//   ended {what}                         only in the state over: a signal ended the run
//                                        after the PAK was put back; what the next start
//                                        says of it once, before it drops the line
//   check {StreamDigest of every byte of the lines above}
// In the texts, "\" is written "\\", a line feed "\n" and a carriage return "\r".
// Anything else (another order, a field too many, a wrong check) is no journal: a torn or
// foreign file is never believed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/file_io.h"

// The journal's name. It lives in the workspace's root, under the workspace's lock, so
// that every start, from any working folder, acts on the same record. Earlier versions
// kept it in the working folder under the same name.
inline constexpr std::string_view WRITE_BACK_JOURNAL_NAME = "系统文件别删除打包日志";

// The journal of the workspace's write-backs: WRITE_BACK_JOURNAL_NAME in its root.
std::string write_back_journal_path();

enum class WriteBackState {
  STARTED,  // the archive tool may be rewriting the PAK
  PROVED,   // the write-back succeeded and was checked; the copy may still be there
  OVER,     // nothing is left to do: the copy is gone or was put back
};

// A table the write-back wrote: the digests of its bytes before and after the run.
struct TableDigest {
  std::string table;  // its path in the unpack folder
  std::uint64_t before = 0;
  std::uint64_t after = 0;

  friend bool operator==(const TableDigest&, const TableDigest&) = default;
};

// The rule file that a proved swap applied.
struct AppliedRules {
  std::uint64_t digest = 0;  // StreamDigest of its bytes
  std::string file;          // its file name, as chosen

  friend bool operator==(const AppliedRules&, const AppliedRules&) = default;
};

struct WriteBackJournal {
  std::string path;  // where the journal lives (not part of its text)
  WriteBackState state = WriteBackState::STARTED;
  std::string time;
  std::string pak;
  std::string pak_file;
  FileDigest pak_bytes;
  std::string copy;  // empty: the re-import ran without a safety copy
  std::optional<FileDigest> new_pak_bytes;  // once proved: what the PAK holds
  std::string kept;                         // while a start puts the PAK back
  std::vector<TableDigest> tables;
  std::optional<std::uint64_t> entries;  // once proved: the entries of the PAK it left
  std::vector<std::string> found;        // once proved: every item table in that PAK
  std::optional<AppliedRules> rules;  // once proved, a swap's
  std::string ended;                  // in the state over: how a signal ended the run

  friend bool operator==(const WriteBackJournal&, const WriteBackJournal&) = default;
};

// The text of `journal`, its check line included.
std::string format_journal(const WriteBackJournal& journal);

// The journal a text holds; nothing when it is not one, with its check, to the byte.
std::optional<WriteBackJournal> parse_journal(std::string_view text);

// Writes `journal` to its path through a synced temporary renamed into place (a link there
// is replaced, never written through), then syncs the folder. False, with the reason.
[[nodiscard]] bool save_journal(const WriteBackJournal& journal, std::string& why);

// What lies at a journal's path.
struct JournalOnDisk {
  enum class Kind { NONE, BELIEVED, NOT_BELIEVED } kind = Kind::NONE;
  WriteBackJournal journal;  // when BELIEVED
  std::string why;           // when NOT_BELIEVED
};

// Reads the journal at `path`, at most a few MiB of it: a larger file is not believed.
JournalOnDisk read_journal(const std::string& path);

// After the re-import has been proved: the digests of the tables written, what the PAK
// (synced) now holds, and the state PROVED; `entries` and `found` are written as the
// journal holds them. False, with the reason, when the journal could
// not be written.
[[nodiscard]] bool journal_record_proved(WriteBackJournal& journal, std::vector<TableDigest> tables,
                                         const FileDigest& new_pak_bytes, std::string& why);

// The write-back is over: nothing is left beside the PAK. The tables, the new PAK's bytes,
// its entries and item tables, and the rules stay only when it was proved. False, with the
// reason, when the journal could not
// be written.
[[nodiscard]] bool journal_record_over(WriteBackJournal& journal, std::string& why);
