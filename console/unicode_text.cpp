/*
 * Checks, decodes, measures and cuts UTF-8 text. next_code_point does no checking, so
 * display_width runs find_utf8_fault first, while strip_whitespace leaves that to its caller.
 * Digit values and widths come from tables of runs, found by binary search. Lines are split on
 * bytes alone, which is sound because a CR or LF byte cannot occur inside a multi-byte sequence.
 * Views cut from a text point into it, so the text must outlive them.
 */
#include "console/unicode_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console/decimal_digit_table.h"
#include "console/wide_character_table.h"

namespace {

// The top two bits of a continuation byte are 10: 0x9F & 0xC0 is 0x80, while 0x41 gives 0x40.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Checks the sequence that starts with `lead` at `at`; its length when well-formed.
std::optional<std::size_t> check_sequence(std::string_view bytes, std::size_t at,
                                          Utf8Fault& fault) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  // Filled in ahead of the checks, so every refusal reports the lead byte and its position, even
  // when a later byte is the wrong one. It means nothing when a length is returned.
  fault = Utf8Fault{at, lead, {}};
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;  // bounds of the second byte; later bytes are any continuation
  unsigned char high = 0xBF;
  if (lead < 0xC0 || lead > 0xF7) {
    fault.reason = "invalid start byte";
    return std::nullopt;
  }
  // 0xC0 and 0xC1 could only encode values that fit in one byte: 0xC1 0xBF would be U+007F.
  if (lead < 0xC2) {
    fault.reason = "overlong form";
    return std::nullopt;
  }
  // 0xF5 would already start at U+140000.
  if (lead > 0xF4) {
    fault.reason = "above U+10FFFF";
    return std::nullopt;
  }
  if (lead < 0xE0) {
    length = 2;
  } else if (lead < 0xF0) {
    length = 3;
    // The second byte alone settles both limits: E0 A0 80 is U+0800, the first value that needs
    // three bytes, and ED A0 80 would be U+D800, the first surrogate.
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    }
  } else {
    length = 4;
    // In the same way F0 90 80 80 is U+10000, the first value that needs four bytes, and F4 8F BF
    // BF is U+10FFFF, the last one allowed.
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  }
  for (std::size_t i = 1; i < length; ++i) {
    // Tested byte by byte, so a wrong byte before the end of the data is reported as such and not
    // as a cut sequence.
    if (at + i >= bytes.size()) {
      fault.reason = "unexpected end of data";
      return std::nullopt;
    }
    const auto byte = static_cast<unsigned char>(bytes[at + i]);
    if (!is_continuation(byte)) {
      fault.reason = "invalid continuation byte";
      return std::nullopt;
    }
    if (i == 1 && (byte < low || byte > high)) {
      if (lead == 0xED) {
        fault.reason = "surrogate";
      } else if (lead == 0xF4) {
        fault.reason = "above U+10FFFF";
      } else {
        fault.reason = "overlong form";
      }
      return std::nullopt;
    }
  }
  return length;
}

}  // namespace

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) {
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
  std::size_t at = 0;
  while (at < bytes.size()) {
    // The common case, ASCII, eight bytes at a time.
    for (std::uint64_t word; at + sizeof word <= bytes.size(); at += sizeof word) {
      // Copied because the bytes at `at` need not be aligned for a 64-bit read.
      std::memcpy(&word, bytes.data() + at, sizeof word);
      if ((word & HIGH_BITS) != 0) {
        break;
      }
    }
    if (at == bytes.size()) {
      break;
    }
    // The word loop stops at the start of a word that holds a non-ASCII byte, not at that byte.
    // The ASCII bytes before it, and a tail shorter than eight bytes, are passed one at a time
    // here.
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    Utf8Fault fault;
    const auto length = check_sequence(bytes, at, fault);
    if (!length) {
      return fault;
    }
    at += *length;
  }
  return std::nullopt;
}

std::string describe_utf8_fault(const Utf8Fault& fault) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(fault.byte));
  return "invalid UTF-8: byte " + std::string(hex) + " at position " +
         std::to_string(fault.position) + " (" + std::string(fault.reason) + ")";
}

// `pos` must be inside `text`: neither the lead byte nor the bytes after it are checked against
// the end.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80) {
    return lead;
  }
  int extra = 0;
  char32_t value = 0;
  if (lead < 0xE0) {
    extra = 1;
    value = lead & 0x1F;
  } else if (lead < 0xF0) {
    extra = 2;
    value = lead & 0x0F;
  } else {
    extra = 3;
    value = lead & 0x07;
  }
  // Each further byte adds six bits: E4 B8 AD gives 0x4, then 0x138, then 0x4E2D.
  for (int i = 0; i < extra; ++i) {
    value = (value << 6) | (static_cast<unsigned char>(text[pos++]) & 0x3F);
  }
  return value;
}

bool is_whitespace(char32_t c) {
  if (c < 0x80) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  }
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::optional<int> decimal_digit_value(char32_t c) {
  if (c < 0x80) {
    if (c >= '0' && c <= '9') {
      return static_cast<int>(c - '0');
    }
    return std::nullopt;
  }
  // The first run that ends at or after `c`; `c` is a digit when that run starts at or before it.
  const auto run =
      std::lower_bound(DECIMAL_DIGIT_RUNS.begin(), DECIMAL_DIGIT_RUNS.end(), c,
                       [](const DecimalDigitRun& r, char32_t x) { return r.last < x; });
  if (run == DECIMAL_DIGIT_RUNS.end() || run->first > c) {
    return std::nullopt;
  }
  // The value grows with the offset in the run, so a run must end where the digits start over:
  // U+1D7D8 is 0 again, right after a 9.
  return run->first_value + static_cast<int>(c - run->first);
}

std::string_view decimal_digit_unicode_version() { return DECIMAL_DIGIT_UNICODE_VERSION; }

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) {
    return text;
  }
  std::size_t end = max_bytes;
  // text[end] is the first byte left out, and it exists because the text is longer than
  // `max_bytes`. For "字字" cut at 5, bytes 5 and 4 are continuations and byte 3 starts a character,
  // so 3 bytes are kept.
  while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) {
    --end;  // not inside a sequence
  }
  return text.substr(0, end);
}

std::size_t display_width(std::string_view text) {
  // Decoding an ill-formed text could read past its end.
  if (find_utf8_fault(text)) {
    return text.size();
  }
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    const auto run =
        std::lower_bound(WIDE_CHARACTER_RUNS.begin(), WIDE_CHARACTER_RUNS.end(), c,
                         [](const WideCharacterRun& r, char32_t x) { return r.last < x; });
    width += run != WIDE_CHARACTER_RUNS.end() && run->first <= c ? 2 : 1;
  }
  return width;
}

std::string_view strip_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    // `begin` moves only once the character is known to be whitespace, so the first other
    // character is kept.
    std::size_t next = begin;
    if (!is_whitespace(next_code_point(text, next))) {
      break;
    }
    begin = next;
  }
  std::size_t end = text.size();
  // For a text of whitespace alone `begin` has reached the end, so this loop does not run and the
  // result is empty.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) {
      --start;  // back to the first byte of the last character
    }
    std::size_t pos = start;
    if (!is_whitespace(next_code_point(text, pos))) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<TextLine> next_line(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) {
    return std::nullopt;
  }
  const std::size_t begin = pos;
  std::size_t end = begin;
  while (end < text.size() && text[end] != '\n' && text[end] != '\r') {
    ++end;
  }
  if (end == text.size()) {
    pos = text.size();
    return TextLine{text.substr(begin), false};
  }
  pos = end + 1;
  // CR LF is one break, but in "\r\r\n" the first CR ends a line by itself and the pair ends an
  // empty one.
  if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') {
    ++pos;
  }
  return TextLine{text.substr(begin, end - begin), true};
}

std::vector<TextLine> split_lines(std::string_view text) {
  std::vector<TextLine> lines;
  std::size_t pos = 0;
  // Each call that returns a line moves `pos` on by at least one byte, so the loop ends.
  while (const auto line = next_line(text, pos)) {
    lines.push_back(*line);
  }
  return lines;
}
