// One write-back of item tables into a PAK, from the review before it to the proof after
// it, and what it keeps for the way back. The swap and the way back each hand it their
// tables; it hands back a proved PAK, or the PAK untouched or put back, with the reason
// said on the way.
//
// Its invariants:
// - the archive tool is not started before the journal names the PAK and a safety copy of
//   it is on the storage, or, when no copy could be made, the user said yes at a terminal;
// - success is said only when the PAK was synced to the storage and every table read back
//   from it equal to its copy; the journal holds that proof before the copy goes;
// - what is kept for the way back is written only after the proof, from the same tables
//   and digests as the proof: the kept list and the journal agree;
// - no table whose size would change is written: the archive tool rewrites a table in the
//   room of its entry and leaves the PAK's index as it was, so such a write-back stops
//   after its review, and a read-back of a table whose size differs from the entry it
//   replaced proves nothing.
// - no journal is written before the kept list of the PAK the journal names agrees with
//   its proof (brought up to date from it, or cut to what the kept bytes allow): a new
//   journal must not forget a proof that the list does not hold.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/pack_folder.h"
#include "app/write_back_review.h"
#include "console/messages.h"
#include "rules/rule_parser.h"
#include "workspace/file_io.h"
#include "workspace/kept_tables.h"
#include "workspace/read_back.h"
#include "workspace/safety_copy.h"
#include "workspace/shell.h"
#include "workspace/write_back_journal.h"

// What a run notes on its way for the review before the write-back: the rule file's
// skipped lines (step 3) and every warning from the start of the run.
struct RunNotes {
  SkippedLines skipped_lines;
  WarningLog warnings;
  std::optional<AppliedRules> rules;  // the rule file the run applies, once it was read
};

// One table a write-back writes into the PAK.
struct TableToWrite {
  std::string entry;  // its path in the PAK, as unpacked ("Game/CSV/ItemTable.uexp")
  std::string copy;   // its copy at that path in the pack folder: the bytes the PAK must hold
  FileDigest before;  // of its bytes in the PAK before the write-back, as unpacked
  FileDigest after;   // of the copy's bytes
  // The rules that changed its length, as describe_rule names them (a swap's): those whose
  // two identifiers differ in their count of digits and that swapped blocks in it.
  std::vector<std::string> resizing_rules = {};
};

// What the review before a write-back shows after its heading "写回前检查", once the pack
// folder's other files are known, and whether it asks before the PAK is written.
struct ReviewText {
  std::vector<ReviewLine> lines;
  bool ask = false;
};

// What a caller hands a write-back.
struct WriteBackOrder {
  std::string pak;                   // the PAK chosen in step 1
  std::vector<TableToWrite> tables;  // the tables it writes, none unchanged
  std::set<std::string> copied;      // the pack-folder files the caller wrote
  std::function<ReviewText(const OtherPackFiles&)> review;
  std::string question;  // asked at a terminal when the review asks ("…[y/N]")
  std::string refused;   // said in pink when the answer is not yes: the PAK is untouched
  std::string proved;    // said after "DAT 打包成功完成！" once proved; "" for nothing
  std::optional<AppliedRules> rules = std::nullopt;  // a swap's rule file, for the journal's proof and the kept list
  std::vector<TableDigest> found{};  // every item table the run found, as unpacked: the originals follow a game update
  KeptRun run = KeptRun::RUN;        // what the kept list says this write-back was
};

// The line of a write-back that stops before the archive tool, with the tables written.
inline constexpr std::string_view NOT_WRITTEN_TABLES_STAY = "未打包，PAK未改动，改好的物品表留在打包目录";

class WriteBack {
 public:
  // How far the write-back got, in the order it goes; it ends KEPT, NOT_WRITTEN or PUT_BACK.
  enum class State {
    NEW,          // nothing done yet
    REVIEWED,     // the review was shown (and agreed to); the tables' bytes before are kept aside
    JOURNALED,    // the journal names the PAK as it is: the archive tool may start (no copy: the user's yes)
    COPIED,       // and the safety copy it names is on the storage
    REIMPORTED,   // the archive tool ended with status 0
    SYNCED,       // the PAK it left is on the storage
    READ_BACK,    // the tables were read back from it and compared
    PROVED,       // every table read back equal; the journal says so
    KEPT,         // the copy is gone, the journal is over, the kept list names this write-back
    NOT_WRITTEN,  // stopped before the archive tool: the PAK is untouched
    PUT_BACK,     // the archive tool ran, the write-back is not proved: the PAK went back to its copy
  };

  explicit WriteBack(WriteBackOrder order);
  WriteBack(const WriteBack&) = delete;
  WriteBack& operator=(const WriteBack&) = delete;
  // Removes, silently, the bytes kept aside for a write-back that was not proved.
  ~WriteBack();

  // Walks the write-back from the review to its end, saying each step; once: a second
  // call only says how the first ended. True only when it is proved. Ctrl-C during the archive tool or the read-back puts the PAK back and the
  // error goes on, with what became of the PAK.
  bool run();

  State state() const { return state_; }

 private:
  bool review_and_ask();
  bool reimport_and_read_back();
  bool settle_proof(const FileDigest& synced);
  void report_failure(const LimitedRun& run, const std::optional<ReadBack>& check) const;
  void advise_after_failure(const LimitedRun& run, const std::optional<ReadBack>& check) const;
  void keep_way_back();
  std::vector<WrittenTable> written() const;
  std::vector<TableDigest> digests() const;
  std::vector<TableDigest> digests_and_found() const;
  // The time limit of the archive tool's re-import and of the read-back, in seconds.
  int time_limit_seconds() const;

  WriteBackOrder order_;
  State state_ = State::NEW;
  WriteBackJournal journal_;
  std::optional<SafetyCopy> safety_;
  std::string kept_folder_;              // the PAK's folder of kept tables
  std::optional<KeptTables> kept_;       // as it was before, while this write-back's bytes wait aside
  bool other_files_written_ = false;     // the re-import writes pack-folder files the caller did not copy
};

// The folder of the tables kept for the way back from write-backs into `pak`.
std::string kept_folder_of(const std::string& pak);

// What is kept for `pak`, up to date with the journal's last proved write-back into it.
struct KeptUpToDate {
  KeptOnDisk found;  // BELIEVED only when the list agrees with the journal (or was brought to)
  // When the list is behind the journal and some bytes the journal's proof needs are not
  // kept: the list brought up to date without them (no last write-back, no such original).
  std::optional<KeptTables> short_of_bytes;
};

// Reads what is kept for `pak`. A list behind the journal's proved write-back into `pak`
// (a run killed between its proof and its kept list) is brought up to date from the
// journal when the bytes it names are kept; `save` writes it then.
KeptUpToDate kept_tables_up_to_date(const std::string& pak, bool save);

// What the proved write-back of `tables` was, from what was kept before it: a restore when
// it wrote the originals, an undo (or redo) when it wrote the last write-back's bytes
// before, otherwise a swap.
KeptRun run_of_write_back(const KeptTables& kept, const std::vector<TableDigest>& tables);

// `kept`, with the bytes that the journal's proved write-back into `pak` wrote among those
// the tool wrote: a run killed, or short of room, between its proof and its keeping must
// not make its own bytes look like a game's.
KeptTables kept_with_last_proof(KeptTables kept, const std::string& pak);

// The tables that the last proved write-back changed, by their paths in the unpack
// folder, with its time; none when the journal holds no proof (a restore, a run stopped
// before its re-import, no journal).
struct LastWriteBack {
  std::string time;
  std::vector<TableDigest> changed;
};
LastWriteBack last_proved_write_back();

// True when `table` goes back to what it was before the last proved write-back changed
// it: its bytes are what that run wrote, and become what it found.
bool swaps_back(const LastWriteBack& last, const TableDigest& table);

// How many of the rules that changed a table's length the refusal names.
inline constexpr std::size_t LISTED_RESIZING_RULES = 3;

// The lines that refuse a write-back of `tables` some of whose sizes would change: each
// such table with both sizes and the first LISTED_RESIZING_RULES rules that changed its
// length (then how many more), and why; none when no size changes. Each line is cut to
// `columns` as the review cuts its lines.
std::vector<std::string> size_refusal_lines(const std::vector<TableToWrite>& tables, long long columns);

// True when `check` proves the write-back of `tables`: it ran, every table read back equal
// to its copy, and none differs in size from the entry it replaced.
bool read_back_proves(const ReadBack& check, const std::vector<TableToWrite>& tables);

// True when `rules`, applied to `pak` by the last proved write-back the journal holds,
// are about to be applied again on the bytes that write-back wrote: every table of
// `tables` holds before what that write-back left in it, and they do not all go back to
// what it found (that is an undo).
bool repeats_last_swap(const std::string& pak, const AppliedRules& rules, const std::vector<TableToWrite>& tables);

// The start's note of a run that a signal ended after its PAK was put back, in one line,
// from the journal's `ended`; then the journal forgets it. Nothing when there is none.
void tell_of_run_ended_by_signal();
