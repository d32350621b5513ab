#include "rules/rule_file_reader.h"

#include <algorithm>
#include <cstring>

#include "console/unicode_text.h"
#include "console/visible_text.h"
#include "workspace/folders.h"

namespace {

// A character cut by the end of a read is at most this many bytes: carried to the next.
constexpr std::size_t MAX_CARRIED = 3;

// Lines longer than this many characters are shown cut.
constexpr std::size_t SHOWN_CHARACTERS = 200;

bool is_full_width_punctuation(char32_t c) {
  return c == U'，' || c == U'［' || c == U'］' || c == U'【' || c == U'】';
}

// is_whitespace for a character below U+0080.
bool is_ascii_whitespace(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
}

// True when the start `head` of a stripped line decides the line's kind, whatever follows.
bool decides_kind(std::string_view head) {
  return !head.empty() && (head.front() == '#' || rule_shapes_decided_at_start(head));
}

}  // namespace

RuleFileReader::RuleFileReader(const std::string& path, std::string& why, std::size_t buffer_size,
                               std::size_t head_limit, std::size_t longest_head)
    : path_(path),
      file_(path, why),
      buffer_size_(std::max<std::size_t>(buffer_size, 1)),
      head_limit_(std::max<std::size_t>(head_limit, 1)),
      longest_head_(std::max(head_limit, longest_head)),
      buffer_(buffer_size_ + MAX_CARRIED) {}

bool RuleFileReader::refill(std::string& why) {
  const std::size_t carried = filled_ - checked_;
  std::memmove(buffer_.data(), buffer_.data() + checked_, carried);
  base_ += checked_;
  pos_ = 0;
  checked_ = 0;  // nothing to take until the new bytes are checked
  filled_ = carried;
  const auto got = file_.read(buffer_.data() + carried, buffer_size_, why);
  if (!got) {
    failed_ = true;
    return false;
  }
  filled_ += *got;
  digest_.add(std::string_view(buffer_.data() + carried, *got));
  const std::string_view text(buffer_.data(), filled_);
  std::size_t checked = filled_;
  if (const auto fault = find_utf8_fault(text)) {
    // Only at the end of a read may the rest of a character still follow.
    if (*got > 0 && text.size() - fault->position <= MAX_CARRIED) {
      checked = fault->position;
    } else {
      Utf8Fault at_file = *fault;
      at_file.position += base_;
      why = describe_path_failure(describe_utf8_fault(at_file), path_);
      failed_ = true;
      return false;
    }
  }
  checked_ = checked;
  at_end_ = *got == 0;
  return !at_end_;
}

bool RuleFileReader::available(std::string& why) {
  while (pos_ == checked_) {
    if (at_end_ || failed_ || !refill(why)) {
      return false;
    }
  }
  return true;
}

std::optional<RuleFileLine> RuleFileReader::next_line(std::string& why) {
  if (after_cr_ && available(why) && buffer_[pos_] == '\n') {
    ++pos_;
  }
  after_cr_ = false;
  if (!available(why)) {
    return std::nullopt;
  }
  RuleFileLine line;
  line.number = ++line_count_;
  // A checked byte is a whole character's first: a mark at the file's start is whole here.
  if (line.number == 1 && offset_of(pos_) == 0 &&
      std::string_view(buffer_.data() + pos_, checked_ - pos_).starts_with(BYTE_ORDER_MARK)) {
    pos_ += BYTE_ORDER_MARK.size();
    line.after_byte_order_mark = true;
  }
  line.begin = offset_of(pos_);
  head_.clear();
  if (head_.capacity() > head_limit_) {
    head_.shrink_to_fit();  // a long rule's head is not kept for the lines after it
  }
  bool started = false;  // a character other than whitespace was met
  bool head_full = false;
  std::size_t limit = head_limit_;  // of the head, raised while it decides nothing
  std::uint64_t stripped_end = 0;
  const std::string_view text(buffer_.data(), buffer_.size());
  while (!line.has_break && available(why)) {
    for (const std::size_t checked = checked_; pos_ < checked;) {
      const auto byte = static_cast<unsigned char>(buffer_[pos_]);
      if (byte == '\n' || byte == '\r') {
        line.end = offset_of(pos_);
        line.has_break = true;
        after_cr_ = byte == '\r';
        ++pos_;
        break;
      }
      const std::size_t at = pos_;
      bool space;
      if (byte < 0x80) {  // most bytes of a rule file: no decoding
        ++pos_;
        space = is_ascii_whitespace(byte);
      } else {
        const char32_t c = next_code_point(text, pos_);
        space = is_whitespace(c);
        line.has_full_width_punctuation = line.has_full_width_punctuation || is_full_width_punctuation(c);
      }
      if (!space) {
        if (!started) {
          started = true;
          line.stripped_begin = offset_of(at);
        }
        stripped_end = offset_of(pos_);
      }
      if (started && !head_full) {
        const std::size_t size = head_.size() + (pos_ - at);
        if (size > limit && limit < longest_head_ && !decides_kind(head_)) {
          limit = std::min(std::max(2 * limit, size), longest_head_);
          head_.reserve(limit);
        }
        head_full = size > limit;
        if (!head_full) {
          head_.append(buffer_.data() + at, pos_ - at);
        }
      }
    }
  }
  if (failed_) {
    return std::nullopt;
  }
  if (!line.has_break) {
    line.end = offset_of(pos_);
  }
  if (!started) {
    line.stripped_begin = line.end;
  }
  line.stripped_size = started ? stripped_end - line.stripped_begin : 0;
  // What the head holds past the stripped line is whitespace at its end.
  line.head = std::string_view(head_).substr(0, line.stripped_size);
  return line;
}

std::optional<ClassifiedLine> classify_file_line(const RuleFileLine& line) {
  if (!line.is_cut()) {
    return classify_rule_line(line.head);
  }
  if (!decides_kind(line.head)) {
    return std::nullopt;
  }
  if (line.head.front() == '#') {
    return ClassifiedLine{LineKind::COMMENT, line.head, std::nullopt};
  }
  auto rule = match_rule_shapes(line.head);
  const LineKind kind = rule ? LineKind::RULE : LineKind::MALFORMED;
  return ClassifiedLine{kind, line.head, std::move(rule)};
}

std::optional<std::uint64_t> for_each_rule_line(
    const std::string& path,
    const std::function<bool(const RuleFileLine& line, const ClassifiedLine& classified,
                             std::string& why)>& use,
    std::string& why) {
  RuleFileReader reader(path, why);
  if (!reader.is_open()) {
    return std::nullopt;
  }
  while (const auto line = reader.next_line(why)) {
    const auto classified = classify_file_line(*line);
    if (!classified) {
      why = describe_path_failure("第 " + std::to_string(line->number) + " 行的规则过长（超过 " +
                                      std::to_string(RULE_LINE_LONGEST_BYTES >> 20) + " MiB）",
                                  path);
      return std::nullopt;
    }
    if (!use(*line, *classified, why)) {
      return std::nullopt;
    }
  }
  if (reader.failed()) {
    return std::nullopt;
  }
  return reader.digest();
}

std::string shown_line_text(const RuleFileLine& line) {
  std::size_t cut = 0;
  for (std::size_t count = 0; cut < line.head.size() && count < SHOWN_CHARACTERS; ++count) {
    next_code_point(line.head, cut);
  }
  if (cut == line.stripped_size) {
    return visible_text(line.head);
  }
  return visible_text(line.head.substr(0, cut)) + "…（共 " + std::to_string(line.stripped_size) +
         " 字节）";
}
