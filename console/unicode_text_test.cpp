/*
 * Checks the text functions against tables of inputs and exact results, chosen mostly at the
 * borders where an answer changes. Characters that are hard to read or type in source are built by
 * a local encoder, so the inputs do not depend on the functions under test. Loops name the current
 * row with SCOPED_TRACE, often as hex bytes, so that a failure points to its input.
 */
#include "console/unicode_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

// The UTF-8 bytes of one code point (any value up to 0x1FFFFF, for test input only).
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 splits into 0x3 and 0x29, which gives C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Surrogates are not refused here: 0xD800 would come out as the ill-formed ED A0 80.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // U+1D7CE splits into 0x0, 0x1D, 0x1F and 0x0E, which gives F0 9D 9F 8E.
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Makes ill-formed and invisible bytes readable in a failure message: 0xED becomes "ed ".
std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 15];
    out += ' ';
  }
  return out;
}

}  // namespace

TEST(FindUtf8Fault, AcceptsWellFormedText) {
  // The encoded values are the first and last of each sequence length and both neighbours of the
  // surrogates. "bom" is a literal of its own because its "b" would otherwise be read as a further
  // digit of the \xBF escape. The s suffix keeps the text after the NUL, so the last case has
  // three bytes.
  const std::string cases[] = {"",
                               "plain ascii\n",
                               "中文 配置",
                               "\xEF\xBB\xBF" "bom",
                               utf8(0x7F) + utf8(0x80) + utf8(0x7FF) + utf8(0x800),
                               utf8(0xD7FF) + utf8(0xE000) + utf8(0xFFFF),
                               utf8(0x10000) + utf8(0x10FFFF),
                               "a\0b"s};
  for (const std::string& c : cases) {
    SCOPED_TRACE(hex(c));
    EXPECT_FALSE(find_utf8_fault(c).has_value());
  }
}

TEST(FindUtf8Fault, NamesByteAndPositionOfEachFault) {
  // The position is that of the sequence's first byte, also when a later byte is wrong: F0 9F 98
  // "a" is reported at 0. The overlong rows include the highest values of their kind, E0 9F BF for
  // U+07FF and F0 8F BF BF for U+FFFF, just below the first accepted form.
  const struct {
    std::string bytes;
    std::size_t position;
    unsigned char byte;
    std::string_view reason;
  } cases[] = {
      {"ab\x80", 2, 0x80, "invalid start byte"},
      {"\xBF", 0, 0xBF, "invalid start byte"},
      {"x\xFF", 1, 0xFF, "invalid start byte"},
      {"\xF8\x88\x80\x80\x80", 0, 0xF8, "invalid start byte"},
      {"\xC0\xAF", 0, 0xC0, "overlong form"},
      {"\xC1\xBF", 0, 0xC1, "overlong form"},
      {"\xE0\x80\xAF", 0, 0xE0, "overlong form"},
      {"\xE0\x9F\xBF", 0, 0xE0, "overlong form"},
      {"\xF0\x8F\xBF\xBF", 0, 0xF0, "overlong form"},
      {"ok\xED\xA0\x80", 2, 0xED, "surrogate"},
      {"\xED\xBF\xBF", 0, 0xED, "surrogate"},
      {"\xF4\x90\x80\x80", 0, 0xF4, "above U+10FFFF"},
      {"\xF5\x80\x80\x80", 0, 0xF5, "above U+10FFFF"},
      {"\xE4\x41\x42", 0, 0xE4, "invalid continuation byte"},
      {"\xF0\x9F\x98" "a", 0, 0xF0, "invalid continuation byte"},
      {"中\xE4\xB8", 3, 0xE4, "unexpected end of data"},
      {"\xC3", 0, 0xC3, "unexpected end of data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.bytes));
    const auto fault = find_utf8_fault(c.bytes);
    // Stops the test here when no fault is found, since the lines below dereference it.
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(c.position, fault->position);
    EXPECT_EQ(c.byte, fault->byte);
    EXPECT_EQ(c.reason, fault->reason);
  }
}

// ASCII is passed over several bytes at a time: a fault, or a character the fault follows,
// at any offset from the start of such a stretch is still found where it is.
TEST(FindUtf8Fault, FaultsAtEveryOffsetAfterAscii) {
  // Up to 24 bytes make three full words, so the fault meets each offset within a word, with and
  // without whole words before it.
  for (std::size_t ascii = 0; ascii <= 24; ++ascii) {
    SCOPED_TRACE(ascii);
    const std::string text = std::string(ascii, 'a');
    // With nine bytes behind it, the faulty byte is still followed by enough data for a full word,
    // so the word test has to notice it and not just the walk over the tail.
    const auto bad = find_utf8_fault(text + "\xFF" + std::string(9, 'b'));
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(ascii, bad->position);
    const auto cut = find_utf8_fault(text + "中" + std::string(ascii, 'c') + "\xE4\xB8");
    ASSERT_TRUE(cut.has_value());
    // Two ASCII stretches and the three bytes of "中" come first: with 8 in each stretch the cut
    // sequence starts at 19.
    EXPECT_EQ(2 * ascii + 3, cut->position);
    EXPECT_EQ("unexpected end of data", cut->reason);
    EXPECT_FALSE(find_utf8_fault(text + "中" + text).has_value());
  }
}

TEST(DescribeUtf8Fault, ShowsByteInHexAndPosition) {
  EXPECT_EQ("invalid UTF-8: byte 0xED at position 12 (surrogate)",
            describe_utf8_fault(Utf8Fault{12, 0xED, "surrogate"}));
}

TEST(IsWhitespace, ExactSet) {
  const char32_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1F, 0x20,   0x85,   0xA0,  0x1680,
                             0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Many of these sit right beside an accepted range, such as 0x08 and 0x0E around 0x09 to 0x0D,
  // or 0x200B after 0x200A. U+200B, U+2060 and U+FEFF have no width but do not count as
  // whitespace.
  const char32_t others[] = {0x00,   0x08,   0x0E,   0x1B,   0x21,   0x84,   0x86,   0x9F,
                             0x180E, 0x200B, 0x2027, 0x202A, 0x2060, 0x3001, 0xFEFF, 'a'};
  for (char32_t c : spaces) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_TRUE(is_whitespace(c));
  }
  for (char32_t c : others) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_FALSE(is_whitespace(c));
  }
}

TEST(DecimalDigitValue, DigitsOfEveryScriptAndLookAlikes) {
  // Rows with no value are neighbours of digits ('/', ':', U+FF1A) or characters that mean a
  // number without being decimal digits: superscript two, circled one, the ideographic zero and a
  // Roman numeral. U+1D7CE and U+1D7D8 are both 0 because one set of ten follows another directly.
  const struct {
    char32_t c;
    std::optional<int> value;
  } cases[] = {
      {'0', 0},      {'9', 9},       {'/', {}},      {':', {}},      {0xFF10, 0},   {0xFF13, 3},
      {0xFF19, 9},   {0xFF1A, {}},   {0x0660, 0},    {0x0669, 9},    {0x0966, 0},   {0x1D7CE, 0},
      {0x1D7D8, 0},  {0x1D7FF, 9},   {0x1FBF9, 9},   {0x1E950, 0},   {0x00B2, {}},  {0x2460, {}},
      {0x3007, {}},  {0x4E00, {}},   {0x2163, {}},   {0x10FFFF, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(c.value, decimal_digit_value(c.c));
  }
  // Pins the version of the table, so a table for another version has to change this line too.
  EXPECT_EQ("15.0.0", decimal_digit_unicode_version());
}

TEST(DisplayWidth, WideAndFullwidthCharactersTakeTwoColumns) {
  // Characters on both sides of a border share a row, so a border off by one changes the sum:
  // U+1100 and U+115F take 2 columns each and U+1160 takes 1, which makes 5.
  const struct {
    std::string text;
    std::size_t width;
  } cases[] = {
      {"", 0},
      {"abc |", 5},
      {"打包进度", 8},                                  // CJK
      {"✨", 2},                                         // U+2728, an emoji shown as a picture
      {"🎁💝📦", 6},
      {"❤♥○", 3},                                       // shown as text unless a selector follows
      {utf8(0x1100) + utf8(0x115F) + utf8(0x1160), 5},  // the ends of the first run
      {utf8(0xFF21) + utf8(0xFF71), 3},                 // fullwidth A, halfwidth katakana
      {utf8(0x9FFF) + utf8(0x3FFFD) + utf8(0x3FFFE), 5},  // unassigned, wide by default
      {utf8(0x10FFFF), 1},
      {"\xff\xe5\x85", 3},  // not UTF-8: a column per byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.width, display_width(c.text));
  }
}

TEST(NextCodePoint, DecodesEachLengthAndAdvances) {
  // The characters take 1, 2, 3 and 4 bytes, so `pos` must end at 10; a wrong step would also
  // spoil the characters after it.
  const std::string text = "a" + utf8(0xE9) + utf8(0x3000) + utf8(0x1D7CE);
  std::size_t pos = 0;
  const char32_t expected[] = {'a', 0xE9, 0x3000, 0x1D7CE};
  for (char32_t c : expected) {
    EXPECT_EQ(c, next_code_point(text, pos));
  }
  EXPECT_EQ(text.size(), pos);
}

TEST(Utf8Prefix, CutsOnlyAtCharacterBorders) {
  // In "a🎁b" the picture fills bytes 1 to 4: a limit of 4 falls inside it and leaves "a", while 5
  // keeps it whole.
  const struct {
    std::string text;
    std::size_t max_bytes;
    std::string prefix;
  } cases[] = {
      {"abc", 5, "abc"},      {"abc", 3, "abc"},     {"abc", 2, "ab"},        {"字字", 5, "字"},
      {"字字", 3, "字"},      {"字字", 2, ""},       {"a🎁b", 4, "a"},        {"a🎁b", 5, "a🎁"},
      {"é字", 4, "é"},        {"\x80\x80\x80", 2, ""},  // continuation bytes alone: nothing whole to keep
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.max_bytes));
    EXPECT_EQ(c.prefix, utf8_prefix(c.text, c.max_bytes));
  }
}

TEST(StripWhitespace, BothEndsOnly) {
  // U+3001 stays although its bytes E3 80 81 differ from those of U+3000 only in the last one, so
  // the backward walk must decode the whole character. U+200B and a leading byte order mark stay
  // as well.
  const struct {
    std::string text;
    std::string stripped;
  } cases[] = {
      {"  a b \t", "a b"},
      {utf8(0x3000) + "x" + utf8(0x3000), "x"},
      {utf8(0x85) + "x" + utf8(0xA0) + utf8(0x2029), "x"},
      {"\x1c\x1f\v\f x", "x"},
      {"\xEF\xBB\xBF" "a ", "\xEF\xBB\xBF" "a"},
      {utf8(0x200B) + "a", utf8(0x200B) + "a"},
      {"x" + utf8(0x3001), "x" + utf8(0x3001)},
      {" \t " + utf8(0x3000), ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.text));
    EXPECT_EQ(c.stripped, strip_whitespace(c.text));
  }
}

TEST(SplitLines, LfCrLfAndLoneCrEndLines) {
  // `contents` and `breaks` run in parallel, one entry for each line. "a\r\r\nb\n\n" has four: "a"
  // ended by a lone CR, an empty line ended by CR LF, "b", and an empty line ended by the last LF.
  // U+0085, U+2028, \v and \f remain part of the content.
  const struct {
    std::string text;
    std::vector<std::string> contents;
    std::vector<bool> breaks;
  } cases[] = {
      {"", {}, {}},
      {"a", {"a"}, {false}},
      {"a\n", {"a"}, {true}},
      {"a\r\nb", {"a", "b"}, {true, false}},
      {"a\rb\r", {"a", "b"}, {true, true}},
      {"a\r\r\nb\n\n", {"a", "", "b", ""}, {true, true, true, true}},
      {"\n\r", {"", ""}, {true, true}},
      {"a" + utf8(0x85) + "b" + utf8(0x2028) + "c\v\fd", {"a" + utf8(0x85) + "b" + utf8(0x2028) + "c\v\fd"},
       {false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.text));
    const auto lines = split_lines(c.text);
    // A differing count stops the test before the loop indexes the expected entries by the lines
    // found.
    ASSERT_EQ(c.contents.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(c.contents[i], lines[i].content) << i;
      EXPECT_EQ(c.breaks[i], lines[i].has_break) << i;
    }
  }
}
