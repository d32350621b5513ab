// The record file: one target's block swap map, written by record_all_matches_to_file
// and read by replace_using_record_file.
//
// Format: UTF-8 text without byte-order mark, every line ending in "\n":
//   # 完整块替换记录文件
//   # 格式: 旧块16进制-新块16进制
//   # 文件: {base name of the target}
//   # 时间: {local time, %Y-%m-%d %H:%M:%S}
//   # 总替换映射数: {entries}
//   (empty line)
//   {old block hex}-{new block hex}     one line per entry, in map insertion order,
//                                        two lowercase hex digits per byte
//
// Reading: lines end at LF, CR LF or a lone CR and are trimmed of Unicode whitespace.
// Empty lines, lines starting with "#" and lines without exactly one "-" are skipped, and
// so is a line whose halves are not hex (an odd number of digits, a character that is not
// a hex digit, a space inside a byte pair); hex digits may be upper case and ASCII
// whitespace may stand around byte pairs. An entry with an empty old half is skipped too:
// an empty block would match everywhere without consuming anything. A later line for the
// same old block replaces the earlier value and keeps the earlier place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/complete_blocks.h"
#include "engine/input_window.h"
#include "rules/config_pair.h"
#include "workspace/file_io.h"

// A map from block to replacement that keeps the order in which keys were first assigned.
// The bytes of keys and values live in one string, so that a map of many entries takes
// few allocations.
class ReplaceMap {
 public:
  ReplaceMap() = default;

  // A map whose keys and values all lie in `storage`, which must outlive it: it keeps where
  // they lie instead of a copy of them. Bytes from elsewhere throw std::invalid_argument.
  explicit ReplaceMap(std::string_view storage) : storage_(storage), borrowed_(true) {}

  // Sets the value of `key`; a key already present keeps its place.
  void assign(std::string_view key, std::string_view value);

  // Makes room for `count` entries whose keys and values take `bytes` bytes in all.
  void reserve(std::size_t count, std::size_t bytes);

  // The entry of `key`, or nothing when the map has none.
  std::optional<std::size_t> find(std::string_view key) const;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // The key and the value of entry `i`, in the order of first assignment.
  std::string_view key(std::size_t i) const { return bytes(entries_[i].key_at, entries_[i].key_length); }
  std::string_view value(std::size_t i) const { return bytes(entries_[i].value_at, entries_[i].value_length); }

  // A copy of all entries, in order.
  std::vector<std::pair<std::string, std::string>> entries() const;

 private:
  struct Entry {
    std::size_t key_at;
    std::size_t value_at;
    std::uint32_t key_length;
    std::uint32_t value_length;
  };

  std::string_view bytes(std::size_t at, std::uint32_t length) const {
    return (borrowed_ ? storage_ : std::string_view(bytes_)).substr(at, length);
  }
  // Where `bytes` start among the map's bytes: appended to `bytes_`, or found in `storage_`.
  std::size_t store(std::string_view bytes);

  // Open addressing over the entries: a slot holds 0 when free, else an entry index + 1 in
  // its low 32 bits and, in the high ones, the high bits of the hash of the entry's key, so
  // that most other keys are told apart without a look at their bytes.
  static constexpr std::uint64_t TAG_BITS = 0xFFFFFFFF00000000ULL;
  static std::uint64_t tag_of(std::uint64_t hash) { return hash & TAG_BITS; }
  static std::size_t entry_in(std::uint64_t slot) { return static_cast<std::size_t>((slot & ~TAG_BITS) - 1); }

  // The slot of `key`, whose block_hash is `hash`, or the free slot where it belongs.
  std::size_t slot_of(std::string_view key, std::size_t hash) const;
  void rehash(std::size_t slot_count);

  std::string bytes_;        // keys and values, when the map holds its own
  std::string_view storage_;  // where they are, when it borrows them
  bool borrowed_ = false;
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> slots_;
};

// Appends the text of a record file for `map`, the target's base name and a time stamp.
void append_record_file(ByteSink& out, const ReplaceMap& map, std::string_view target_name,
                        std::string_view local_time);

// The whole text of append_record_file.
std::string format_record_file(const ReplaceMap& map, std::string_view target_name, std::string_view local_time);

// The entries of a record file's text. No map, with the reason in `why`, when the text is
// not valid UTF-8; lines that do not decode are skipped silently.
std::optional<ReplaceMap> parse_record_file(std::string_view text, std::string& why);

// The same for the text read from `input` to its end, a run of whole lines at a time,
// whose size is about `size_hint`. A failed read throws ReadFailure.
std::optional<ReplaceMap> parse_record_file(InputWindow& input, std::size_t size_hint, std::string& why);

// What every record file's name starts with.
inline constexpr std::string_view RECORD_FILE_PREFIX = "系统文件别删除";

// The name of a target's record file, and whether the target's name had to be cut for it.
struct RecordFileName {
  std::string name;
  bool shortened = false;
};

// The record file's name for a target named `target_name`: "系统文件别删除", the name and
// ".txt". Where that would pass the 255 bytes a file name may have, the target's name is
// cut at a character border and followed by "~" and 16 hex digits of a hash of the whole
// name, so that targets whose long names differ only in their ends keep separate records.
RecordFileName record_file_name(std::string_view target_name);

// True when the record file at `path` holds exactly the entries of `map`, in any order,
// and `map` is not empty. The file is read a run of lines at a time, and only up to its
// first entry that `map` does not hold; a file that cannot be read holds nothing.
bool record_file_holds(const std::string& path, const ReplaceMap& map);

// True for a complete block (4 bytes, the digits, 5 bytes) laid out as an entry of the
// game's name table: the 4 bytes are the little-endian 32-bit count of the digits plus
// one (for the NUL), and the byte after the digits is that NUL.
bool has_name_entry_shape(std::string_view block);

// What a rule did in the tables recorded so far, from least to most: a later table can
// only raise it.
enum class RuleResult : unsigned char {
  NOTHING_FOUND,    // neither identifier has a complete block
  ONE_FOUND,        // one of them has, the other not: nothing to pair
  SWAPPED,          // blocks of both were paired
  SAME_IDENTIFIER,  // the two identifiers are one text: the rule swaps nothing, in every table
};
using RuleResults = std::vector<RuleResult>;

// For each rule, pairs the complete blocks of its two identifiers by position, maps
// each old block to its new partner and back, and writes the map to `record_file`. A rule
// whose two identifiers are the same text is left out: it would map blocks to themselves
// and overwrite what earlier rules mapped them to.
// Returns the number of entries; 0 when nothing was mapped or after a failure report.
// Says when a pair joins a block of name-entry shape with one of another shape, and when
// the record file it replaces held the same entries (the swap would be undone).
std::size_t record_all_matches_to_file(const std::string& file_path, const ConfigPairs& config_pairs,
                                       const std::string& record_file);

// The same, raising results[i] to what rule i did in this table; `results` is first
// made to hold a result for every rule. Nothing, after the failure report, when the
// target could not be read or the record file not written: unlike 0 entries, the
// target must then not be used as if recorded.
std::optional<std::size_t> record_all_matches_to_file(const std::string& file_path, const ConfigPairs& config_pairs,
                                                      const std::string& record_file, RuleResults& results);
