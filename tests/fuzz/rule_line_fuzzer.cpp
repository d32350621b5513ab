// Fuzz target of the rule-line reader on arbitrary bytes: strict UTF-8 checking and
// decoding, line splitting, the rule shapes, the rule file read line by line through
// small buffers and typed answer numbers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/answer_number.h"
#include "console/unicode_text.h"
#include "rules/rule_file_reader.h"
#include "rules/rule_line.h"
#include "tests/fuzz/fuzz_support.h"
#include "workspace/folders.h"

namespace {

// Pads that a line may carry at either end: ASCII and other whitespace, several bytes long.
constexpr std::string_view LEADING_SPACE = " \t\xE3\x80\x80";             // U+3000 after the tab
constexpr std::string_view TRAILING_SPACE = "\xC2\xA0\xE2\x80\xA9\x0B ";  // U+00A0, U+2029

// True when `rest` is the start of a character that the end of the text cuts short: some
// continuation bytes after it complete a well-formed character.
bool is_cut_character(std::string_view rest) {
  constexpr unsigned char PADS[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF};
  if (rest.empty() || rest.size() >= 4) {
    return false;
  }
  for (const unsigned char a : PADS) {
    for (const unsigned char b : PADS) {
      for (const unsigned char c : PADS) {
        const std::string pads = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        for (std::size_t extra = 1; rest.size() + extra <= 4; ++extra) {
          const std::string completed = std::string(rest) + pads.substr(0, extra);
          const auto decoded = decode_utf8_reference(completed, 0);
          if (decoded && decoded->length == completed.size()) {
            return true;
          }
        }
      }
    }
  }
  return false;
}

// find_utf8_fault against the reference decoder: the same first fault, and a cut
// character is told apart from a wrong byte.
void check_utf8_fault(std::string_view bytes) {
  const std::optional<Utf8Fault> fault = find_utf8_fault(bytes);
  const std::optional<std::size_t> expected = first_invalid_utf8(bytes);
  fuzz_check(fault.has_value() == expected.has_value(), "fault found exactly for ill-formed text");
  if (!fault) {
    return;
  }
  fuzz_check(fault->position == *expected, "fault at the first ill-formed byte");
  fuzz_check(fault->byte == static_cast<unsigned char>(bytes[fault->position]), "fault byte");
  const bool cut = is_cut_character(bytes.substr(fault->position));
  fuzz_check((fault->reason == "unexpected end of data") == cut,
             "end of data only for a cut character");
  const std::string_view reasons[] = {"invalid start byte", "invalid continuation byte",
                                      "overlong form",      "surrogate",
                                      "above U+10FFFF",     "unexpected end of data"};
  bool known = false;
  for (const std::string_view reason : reasons) {
    known = known || fault->reason == reason;
  }
  fuzz_check(known, "fault reason is one of the documented ones");
}

// The characters of well-formed `text` by the reference decoder.
std::vector<char32_t> reference_code_points(std::string_view text) {
  std::vector<char32_t> code_points;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = decode_utf8_reference(text, pos);
    code_points.push_back(decoded->code_point);
    pos += decoded->length;
  }
  return code_points;
}

void check_code_points(std::string_view text) {
  std::size_t pos = 0;
  for (const char32_t expected : reference_code_points(text)) {
    const std::size_t before = pos;
    fuzz_check(next_code_point(text, pos) == expected, "next_code_point decodes the character");
    fuzz_check(pos == before + encode_utf8(expected).size(), "next_code_point moves past it");
  }
  fuzz_check(pos == text.size(), "next_code_point ends at the end");
}

// `text` with every CR LF and every lone CR turned into LF.
std::string with_lf_breaks(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
    } else {
      out += text[i];
    }
  }
  return out;
}

void check_split(std::string_view text, const std::vector<TextLine>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TextLine& line = lines[i];
    fuzz_check(line.content.find_first_of("\r\n") == std::string_view::npos,
               "no break inside a line");
    fuzz_check(line.has_break || i + 1 == lines.size(), "only the last line may lack a break");
    joined += line.content;
    if (line.has_break) {
      joined += '\n';
    }
  }
  fuzz_check(lines.empty() == text.empty(), "only empty text has no lines");
  fuzz_check(lines.empty() || lines.back().has_break || !lines.back().content.empty(),
             "a break at the end opens no further line");
  fuzz_check(joined == with_lf_breaks(text), "lines and breaks give back the text");
}

// `text` with each decimal digit (any script) written as an ASCII digit, or with each
// ASCII digit written as a fullwidth one.
std::string with_ascii_digits(std::string_view text) {
  std::string out;
  for (const char32_t c : reference_code_points(text)) {
    const std::optional<int> digit = decimal_digit_value(c);
    out += digit ? std::string(1, static_cast<char>('0' + *digit)) : encode_utf8(c);
  }
  return out;
}

std::string with_fullwidth_digits(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out += c >= '0' && c <= '9' ? encode_utf8(U'\uFF10' + static_cast<char32_t>(c - '0'))
                                : std::string(1, c);
  }
  return out;
}

bool is_canonical_decimal(std::string_view value) {
  if (value.empty() || (value.size() > 1 && value.front() == '0')) {
    return false;
  }
  return value.find_first_not_of("0123456789") == std::string_view::npos;
}

bool same_rule(const std::optional<RuleMatch>& a, const std::optional<RuleMatch>& b) {
  if (a.has_value() != b.has_value()) {
    return false;
  }
  return !a || (a->shape == b->shape && a->pair == b->pair);
}

bool same_classification(const ClassifiedLine& a, const ClassifiedLine& b) {
  return a.kind == b.kind && same_rule(a.rule, b.rule);
}

// Whether the rule line `line` says more than its rule; nothing for a line of another kind.
std::optional<bool> says_more(std::string_view line) {
  const ClassifiedLine classified = classify_rule_line(line);
  if (!classified.rule) {
    return std::nullopt;
  }
  return rule_line_says_more(*classified.rule, classified.stripped.substr(classified.rule->length));
}

bool all_whitespace(std::string_view text) {
  for (const char32_t c : reference_code_points(text)) {
    if (!is_whitespace(c)) {
      return false;
    }
  }
  return true;
}

// The rule written back in its shape with canonical values, as the parser echoes it.
std::string echo_of(const RuleMatch& rule) {
  switch (rule.shape) {
    case RuleShape::BRACKET:
      return "[" + rule.pair.old_val + ", " + rule.pair.new_val + "]";
    case RuleShape::SPACE:
      return rule.pair.old_val + " " + rule.pair.new_val;
    case RuleShape::COMMA:
      return rule.pair.old_val + "," + rule.pair.new_val;
  }
  return {};
}

// The part of a rule line that its rule takes, and whether the rest says more: the same
// for the line padded, with its digits in another script, with a comment or a word after
// it; more after another number.
void check_text_after_rule(std::string_view line, const ClassifiedLine& classified) {
  const RuleMatch& rule = *classified.rule;
  const std::string_view stripped = classified.stripped;
  fuzz_check(rule.length > 0 && rule.length <= stripped.size(), "the rule takes a start of the line");
  const std::string_view taken = stripped.substr(0, rule.length);
  const std::optional<RuleMatch> alone = match_rule_shapes(taken);
  fuzz_check(same_rule(alone, classified.rule) && alone->length == rule.length,
             "the part taken gives the rule alone");
  fuzz_check(!rule_line_says_more(rule, ""), "nothing after the rule says nothing more");
  const std::string_view rest = stripped.substr(rule.length);
  const bool more = rule_line_says_more(rule, rest);
  fuzz_check(says_more(line) == more && says_more(stripped) == more, "the stripped line says as much");
  const std::string padded =
      std::string(LEADING_SPACE) + std::string(line) + std::string(TRAILING_SPACE);
  fuzz_check(says_more(padded) == more, "the padded line says as much");
  fuzz_check(says_more(with_ascii_digits(line)) == more && says_more(with_fullwidth_digits(line)) == more,
             "digits of any script say as much");
  fuzz_check(says_more(std::string(stripped) + " #" + std::string(line)) == more,
             "a comment after the line says nothing more");
  fuzz_check(says_more(std::string(stripped) + " x") == more, "a word set apart says nothing more");
  if (rest.find('#') == std::string_view::npos) {
    fuzz_check(says_more(std::string(stripped) + " 1") == true, "another number says more");
  }
}

void check_classification(std::string_view line) {
  const ClassifiedLine classified = classify_rule_line(line);
  const std::string_view stripped = classified.stripped;
  const auto offset = static_cast<std::size_t>(stripped.data() - line.data());
  fuzz_check(stripped.data() >= line.data() && offset + stripped.size() <= line.size(),
             "stripped views the line");
  fuzz_check(all_whitespace(line.substr(0, offset)) &&
                 all_whitespace(line.substr(offset + stripped.size())),
             "only whitespace is stripped");
  if (!stripped.empty()) {
    const std::vector<char32_t> code_points = reference_code_points(stripped);
    fuzz_check(!is_whitespace(code_points.front()) && !is_whitespace(code_points.back()),
               "all whitespace at the ends is stripped");
  }
  fuzz_check((classified.kind == LineKind::BLANK) == stripped.empty(),
             "blank exactly when nothing is left");
  fuzz_check(
      (classified.kind == LineKind::COMMENT) == (!stripped.empty() && stripped.front() == '#'),
      "comment exactly when it starts with #");
  fuzz_check(classified.rule.has_value() == (classified.kind == LineKind::RULE),
             "a rule exactly for RULE");

  fuzz_check(same_classification(classify_rule_line(stripped), classified),
             "stripped line classifies the same");
  const std::string padded =
      std::string(LEADING_SPACE) + std::string(line) + std::string(TRAILING_SPACE);
  fuzz_check(same_classification(classify_rule_line(padded), classified),
             "padded line classifies the same");
  const std::string ascii = with_ascii_digits(line);
  fuzz_check(same_classification(classify_rule_line(ascii), classified),
             "digits of any script count alike");
  const std::string fullwidth = with_fullwidth_digits(line);
  fuzz_check(same_classification(classify_rule_line(fullwidth), classified),
             "fullwidth digits count alike");

  if (classified.kind != LineKind::BLANK) {
    // A space and a letter can neither complete a shape nor extend a number.
    const std::string extended = std::string(line) + " x";
    fuzz_check(same_classification(classify_rule_line(extended), classified),
               "what follows a match is ignored");
  }
  // A start that is said to decide the shapes gives what the whole stripped line gives.
  const std::optional<RuleMatch> whole = match_rule_shapes(stripped);
  for (std::size_t end = 0; end < stripped.size(); end += decode_utf8_reference(stripped, end)->length) {
    const std::string_view start = stripped.substr(0, end);
    if (rule_shapes_decided_at_start(start)) {
      fuzz_check(same_rule(match_rule_shapes(start), whole), "a decided start gives the line's rule");
    }
  }
  fuzz_check(rule_shapes_decided_at_start(std::string(stripped) + " x"),
             "a space and a letter after a start decide it");
  if (classified.rule) {
    const ConfigPair& pair = classified.rule->pair;
    fuzz_check(is_canonical_decimal(pair.old_val) && is_canonical_decimal(pair.new_val),
               "values are canonical decimal text");
    const std::string echo = echo_of(*classified.rule);
    fuzz_check(same_classification(classify_rule_line(echo), classified),
               "the echo gives the same rule");
    check_text_after_rule(line, classified);
  }
}

// The rule file of `bytes` read through buffers and heads of a few small sizes (and the
// usual ones): the same lines as split_lines, at the same places, classified alike where
// the head decides; a fault found at the place find_utf8_fault names.
void check_rule_file_reader(std::string_view bytes) {
  static const ScratchFolder folder;
  write_bytes(folder.rule_file(), bytes);
  const std::optional<Utf8Fault> fault = find_utf8_fault(bytes);
  // Lines up to the fault: a text that ends before it, cut after its last break.
  std::string_view valid = bytes.substr(0, fault ? fault->position : bytes.size());
  if (fault) {
    valid = valid.substr(0, valid.find_last_of("\r\n") + 1);
  }
  // A byte-order mark at the file's start is no part of line 1; a file of the mark alone
  // has one empty line, as the rule menu counts it.
  const std::size_t mark = bytes.starts_with(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK.size() : 0;
  std::vector<TextLine> lines = split_lines(valid.substr(std::min(mark, valid.size())));
  if (mark > 0 && valid.size() == mark) {
    lines.push_back({valid.substr(mark), false});
  }
  constexpr struct {
    std::size_t buffer;
    std::size_t head;
    std::size_t longest;
  } SIZES[] = {{1, 1, 1}, {2, 4, 9}, {3, 7, 7}, {5, 16, 40}, {64 * 1024, RULE_LINE_HEAD_BYTES, RULE_LINE_LONGEST_BYTES}};
  for (const auto& size : SIZES) {
    std::string why;
    RuleFileReader reader(folder.rule_file(), why, size.buffer, size.head, size.longest);
    fuzz_check(reader.is_open(), "rule file opened");
    std::size_t count = 0;
    while (const auto line = reader.next_line(why)) {
      fuzz_check(count < lines.size(), "no line beyond those before the fault");
      const TextLine& expected = lines[count++];
      const std::string_view stripped = strip_whitespace(expected.content);
      const auto begin = static_cast<std::size_t>(expected.content.data() - valid.data());
      fuzz_check(line->number == count, "lines numbered from 1");
      fuzz_check(line->after_byte_order_mark == (count == 1 && mark > 0), "a mark only before line 1");
      fuzz_check(line->begin == begin && line->end == begin + expected.content.size(),
                 "line at its place");
      fuzz_check(line->has_break == expected.has_break, "break as split_lines gives it");
      fuzz_check(line->stripped_size == stripped.size(), "stripped length");
      fuzz_check(stripped.starts_with(line->head) && line->head.size() <= std::max(size.head, size.longest),
                 "head is the stripped line's start");
      fuzz_check(!line->is_cut() || line->head.size() + 4 > size.head, "head filled");
      const std::optional<ClassifiedLine> classified = classify_file_line(*line);
      fuzz_check(classified.has_value() || line->is_cut(), "a whole line is always decided");
      if (classified) {
        const ClassifiedLine whole = classify_rule_line(expected.content);
        fuzz_check(same_classification(*classified, whole),
                   "classified from its start as the whole line");
        fuzz_check(!classified->rule || classified->rule->length == whole.rule->length,
                   "the rule takes the same part of the head as of the whole line");
      }
    }
    fuzz_check(reader.failed() == fault.has_value(), "the reader fails exactly on ill-formed text");
    fuzz_check(fault || count == lines.size(), "every line read");
    fuzz_check(!fault || why == describe_path_failure(describe_utf8_fault(*fault), folder.rule_file()),
               "the reader names the first fault");
  }
}

void check_answer_number(std::string_view answer) {
  const std::optional<std::int64_t> value = parse_answer_number(answer);
  if (find_utf8_fault(answer)) {
    fuzz_check(!value, "no number from ill-formed text");
    return;
  }
  const std::string padded =
      std::string(LEADING_SPACE) + std::string(answer) + std::string(TRAILING_SPACE);
  fuzz_check(parse_answer_number(padded) == value, "surrounding whitespace changes no answer");
  fuzz_check(parse_answer_number(with_ascii_digits(answer)) == value,
             "answer digits of any script count alike");
  fuzz_check(parse_answer_number(with_fullwidth_digits(answer)) == value,
             "fullwidth answer digits count alike");
  if (!value) {
    return;
  }
  std::string plain(answer);
  std::erase(plain, '_');
  fuzz_check(parse_answer_number(plain) == value, "underscores between digits change no value");
  if (*value != std::numeric_limits<std::int64_t>::min() &&
      *value != std::numeric_limits<std::int64_t>::max()) {
    fuzz_check(parse_answer_number(std::to_string(*value)) == value, "the value reads back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_utf8_fault(bytes);
  check_answer_number(bytes);
  check_rule_file_reader(bytes);
  if (find_utf8_fault(bytes)) {
    return 0;
  }
  check_code_points(bytes);
  const std::vector<TextLine> lines = split_lines(bytes);
  check_split(bytes, lines);
  for (const TextLine& line : lines) {
    check_classification(line.content);
    check_answer_number(line.content);
  }
  return 0;
}
