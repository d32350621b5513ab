// The copy of a PAK kept beside it while the archive tool rewrites it, so that a
// re-import that fails, times out, is interrupted or is killed never costs the PAK.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/file_io.h"
#include "workspace/write_back_journal.h"

// What the safety copy of a PAK is called: the PAK's name with this added (shortened as
// fitting_name does where that is too long), a name that the PAK menu does not list.
inline constexpr std::string_view SAFETY_COPY_SUFFIX = ".打包前备份";

struct SafetyCopy {
  std::string pak;   // the PAK as chosen (maybe a link)
  std::string file;  // the file the PAK names: the one the archive tool rewrites
  std::string copy;  // the copy, beside `file`
  FileDigest bytes;  // of the PAK's bytes, taken while they were copied
  std::vector<std::string> beside_before;  // the names beside `file` before the re-import
};

// `bytes` as the lines about room show it: "812.0 MiB", "1.6 GiB", "3.0 KiB".
std::string size_text(std::uint64_t bytes);

// What a copy needs and what the storage has, in one line: "需要 1.6 GiB，可用 812.0 MiB".
std::string room_shortage_text(std::uint64_t needed, std::uint64_t free);

// A journal of a re-import of `pak` about to start, to be kept at `journal_path`; nothing
// is written yet.
WriteBackJournal write_back_journal_for(const std::string& journal_path, const std::string& pak);

// Moves `journal` on with `next` (journal_record_over, say). When it cannot be written,
// one line says so, and the next start finds the state before.
void record_in_journal(WriteBackJournal& journal, bool (*next)(WriteBackJournal&, std::string&));

// Writes `journal` in the state STARTED. When it cannot be written, one line says that a
// killed run cannot be put right at the next start, and the re-import goes on (a failure
// or Ctrl-C still puts the PAK back).
void save_started_journal(WriteBackJournal& journal);

// Copies the file that `pak` names beside it, written as every other file is (a synced
// temporary renamed into place; the copy goes through the kernel, see copy_large_file,
// with a row that shows it going at a terminal when it takes more than a moment), and
// syncs the folder, so that the copy outlasts a power
// cut before the archive tool starts. With `journal`, the journal that names the copy and
// its digest is written before the copy takes its name: a copy on disk is always one that
// the journal names. Nothing, after one line saying why, when the copy fails; when the
// folder has no room for it (told before the copy starts), after a second line with the
// room needed and the room free.
std::optional<SafetyCopy> keep_safety_copy(const std::string& pak, WriteBackJournal* journal = nullptr);

// Puts the PAK back from its copy by a rename within its folder, then removes what the
// archive tool left beside it in this run, and says so in one line. When the rename
// fails, an error line names the copy, which stays, and the result is false.
bool put_back(const SafetyCopy& safety);

// Removes the copy after a successful re-import. It is first renamed to a name that no
// start puts back, so that the success stays; when it cannot be removed then, one line
// says so, the result is false, and the next start removes it (the journal names it).
bool drop(const SafetyCopy& safety);

// After a proved re-import whose proof the journal could not take (`why`: a full disk):
// the copy, which no start may put back now, is kept as "{PAK}.写回前的文件" (numbered
// when taken; removed when such a file holds its bytes already), which tells the next
// start that the write-back was proved, and one line names it.
void keep_copy_of_unrecorded_proof(const SafetyCopy& safety, const std::string& why);

// At start-up, acts on the journal at `journal_path` alone:
// - none: nothing is done;
// - not believed (torn, foreign, unreadable): it is kept under a new name, with one line,
//   and nothing else is touched; the result is false, and the PAK folder must then be left
//   alone;
// - a write-back started and not over: its PAK is put back from a copy that matches the
//   journal, unless the PAK still holds the old bytes; what stood in its place is kept
//   under a name of its own (never over an earlier one, and not at all when an earlier
//   kept file holds its bytes); a copy that does not match is never put back, and one
//   line names both files;
// - a write-back proved: never undone; the copy it names is removed when the PAK holds
//   the proved bytes or the old ones, and put back as above when it holds neither (a
//   cut took part of the write);
// - over: nothing is done.
bool recover_from_journal(const std::string& journal_path);

// At start-up, after recover_from_journal: a journal that an earlier version left in the
// working folder (`old_path`) is acted on once and then removed. When it is newer than the
// workspace's journal at `journal_path` (or there is none), it takes that one's place and
// is acted on as recover_from_journal does; an older one is not acted on (a later
// write-back may have rewritten its PAK), with one line unless it was over. The result is
// as recover_from_journal's.
bool take_over_old_journal(const std::string& old_path, const std::string& journal_path);
