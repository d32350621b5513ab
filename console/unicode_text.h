// Strict UTF-8 reading and the character classes of typed and hand-written text:
// whitespace, decimal digits, line breaks and the width of text on a terminal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where a byte string stops being well-formed UTF-8: the first byte of the ill-formed
// sequence, its offset from 0 and why the sequence is refused.
struct Utf8Fault {
  std::size_t position = 0;
  unsigned char byte = 0;
  // "invalid start byte", "invalid continuation byte", "overlong form", "surrogate",
  // "above U+10FFFF" or "unexpected end of data"
  std::string_view reason;
};

// The first fault of `bytes` read as UTF-8; nothing when all of it is well-formed.
// Overlong forms, surrogates and values above U+10FFFF are faults.
[[nodiscard]] std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

// A fault as error lines show it: "invalid UTF-8: byte 0xED at position 12 (surrogate)".
std::string describe_utf8_fault(const Utf8Fault& fault);

// The character at `pos` of `text`, which must be well-formed UTF-8; moves `pos` past it.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// True for U+0009 to U+000D, U+001C to U+001F, U+0020, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000, and nothing else.
bool is_whitespace(char32_t c);

// The decimal value of a character of general category Nd (any script); nothing for
// every other character.
std::optional<int> decimal_digit_value(char32_t c);

// The Unicode version whose decimal digits decimal_digit_value knows.
std::string_view decimal_digit_unicode_version();

// The longest start of `text` of at most `max_bytes` bytes that does not end inside a
// UTF-8 sequence: a name cut short this way keeps whole characters.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// The columns a terminal gives `text`: 2 for each character of East Asian Width W or F
// (CJK, Hangul, fullwidth forms, emoji shown as pictures), 1 for every other character. A
// text that is not well-formed UTF-8 counts one column per byte.
std::size_t display_width(std::string_view text);

// `text` (well-formed UTF-8) without the whitespace at either end.
std::string_view strip_whitespace(std::string_view text);

// One line of a text: its content without the line break, and whether one ended it.
struct TextLine {
  std::string_view content;
  bool has_break = false;
};

// The line of `text` that starts at `pos`, with `pos` moved to the start of the next one;
// nothing at the end of the text. Lines end as for split_lines.
std::optional<TextLine> next_line(std::string_view text, std::size_t& pos);

// The lines of `text`, each ended by LF, CR LF or a lone CR (no other character ends a
// line). A break at the very end opens no further line: "" has no lines, "a\n" one.
std::vector<TextLine> split_lines(std::string_view text);
