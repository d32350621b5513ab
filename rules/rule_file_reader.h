// Reading a rule file line by line in bounded memory, however long its lines are: each
// line is classified from its start, and of the rest only its length is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/rule_line.h"
#include "workspace/file_io.h"
#include "workspace/stream_digest.h"

// The UTF-8 bytes of U+FEFF, the byte-order mark.
inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// How much of a line's stripped text is kept: enough for any rule a person writes. A
// line whose start does not decide its kind yet (a rule shape still reading digits or
// whitespace there) is kept further, up to RULE_LINE_LONGEST_BYTES.
inline constexpr std::size_t RULE_LINE_HEAD_BYTES = 64 * 1024;
inline constexpr std::size_t RULE_LINE_LONGEST_BYTES = 16 * 1024 * 1024;

// One line of a rule file.
struct RuleFileLine {
  std::size_t number = 0;          // from 1
  std::uint64_t begin = 0;         // file offset of its first byte
  std::uint64_t end = 0;           // file offset just past its content, before its break
  bool has_break = false;
  std::uint64_t stripped_begin = 0;  // file offset of its first character other than whitespace
  std::uint64_t stripped_size = 0;  // bytes of the line without whitespace at either end
  // The stripped line, or its first bytes (whole characters) when it is longer than the
  // reader keeps: those that decide its kind. Valid until the next line is read.
  std::string_view head;
  // The line holds "，", "［", "］", "【" or "】" (full-width comma or bracket).
  bool has_full_width_punctuation = false;
  // Line 1 of a file that starts with a byte-order mark (U+FEFF, as some editors write
  // it): the mark is skipped, and the line begins after it.
  bool after_byte_order_mark = false;

  bool is_cut() const { return head.size() < stripped_size; }
};

// A rule file read line by line through a buffer of fixed size. The bytes are checked as
// UTF-8 on the way; lines end as for next_line (LF, CR LF or a lone CR). A byte-order mark
// at the start of the file is no part of line 1 (see RuleFileLine::after_byte_order_mark);
// the digest still takes its bytes.
class RuleFileReader {
 public:
  // Opens `path` (a regular file, links followed). When that fails, is_open() is false and
  // `why` says why. The sizes are for tests.
  RuleFileReader(const std::string& path, std::string& why, std::size_t buffer_size = 64 * 1024,
                 std::size_t head_limit = RULE_LINE_HEAD_BYTES,
                 std::size_t longest_head = RULE_LINE_LONGEST_BYTES);

  bool is_open() const { return file_.is_open(); }

  // The next line; nothing at the end of the file, and nothing with failed() true and the
  // reason in `why` when the file cannot be read or is not well-formed UTF-8.
  std::optional<RuleFileLine> next_line(std::string& why);

  bool failed() const { return failed_; }

  // The digest of the bytes read so far: of the whole file once next_line has ended it.
  std::uint64_t digest() const { return digest_.value(); }

 private:
  // True when a checked byte is ready at pos_, reading on when none is.
  bool available(std::string& why);
  // Reads more of the file behind the bytes left; false at its end or on failure.
  bool refill(std::string& why);
  std::uint64_t offset_of(std::size_t index) const { return base_ + index; }

  std::string path_;
  InputFile file_;
  std::size_t buffer_size_;
  std::size_t head_limit_;
  std::size_t longest_head_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;      // the next byte to take
  std::size_t checked_ = 0;  // bytes before this index are well-formed UTF-8
  std::size_t filled_ = 0;   // bytes before this index are read; the rest of a cut character follows
  std::uint64_t base_ = 0;   // file offset of buffer_[0]
  bool at_end_ = false;
  bool failed_ = false;
  bool after_cr_ = false;  // the last line ended with a CR: an LF right after it belongs to it
  std::size_t line_count_ = 0;
  std::string head_;
  StreamDigest digest_;
};

// How a line of a rule file is classified: as classify_rule_line classifies the whole
// line, judged from its head. Nothing when the head cannot decide it (a line cut at the
// longest head whose rule shape is still reading digits or whitespace where it ends).
std::optional<ClassifiedLine> classify_file_line(const RuleFileLine& line);

// Reads the rule file `path` line by line and hands each line and its classification to
// `use`, which returns false, with the reason in `why`, to stop. Returns the digest of the
// file's bytes; nothing, with the reason in `why`, when the file cannot be read, is not
// well-formed UTF-8, has a line that its head cannot classify, or `use` stopped.
std::optional<std::uint64_t> for_each_rule_line(
    const std::string& path,
    const std::function<bool(const RuleFileLine& line, const ClassifiedLine& classified,
                             std::string& why)>& use,
    std::string& why);

// The text of a line as the messages show it: the stripped line, with control characters
// escaped; a line longer than 200 characters as its first 200, then "…（共 {n} 字节）".
std::string shown_line_text(const RuleFileLine& line);
