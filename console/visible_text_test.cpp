/*
 * Tests visible_text in two ways: a table of exact outputs, and a sweep over single bytes and two-
 * and three-byte characters. The sweep builds its input with utf8 and judges the output with
 * harmless, which decodes it again instead of comparing it with an expected string.
 */
#include "console/visible_text.h"

#include <string>

#include <gtest/gtest.h>

#include "console/unicode_text.h"

using namespace std::string_literals;

namespace {

// The UTF-8 bytes of a code point below U+10000.
std::string utf8(char32_t c) {
  if (c < 0x80) {
    return std::string(1, static_cast<char>(c));
  }
  if (c < 0x800) {
    return {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  }
  // The 16 bits are split 4, 6 and 6: U+4E2D gives E4 B8 AD.
  return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
          static_cast<char>(0x80 | (c & 0x3F))};
}

// True when `text` is well-formed UTF-8 without a C0 control (tab aside), DEL or C1 control.
bool harmless(const std::string& text) {
  // Must come first, so that the loop below decodes only well-formed text.
  if (find_utf8_fault(text)) {
    return false;
  }
  for (std::size_t pos = 0; pos < text.size();) {
    // The loop header has no increment; it relies on this call to advance pos.
    const char32_t c = next_code_point(text, pos);
    if ((c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F)) {
      return false;
    }
  }
  return true;
}

}  // namespace

TEST(VisibleText, EscapesControlsAndBadBytesKeepsTheRest) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"[101, 202], 交换 🎁 ❤️ é\u00A0\u3000x", "[101, 202], 交换 🎁 ❤️ é\u00A0\u3000x"},
      {"a\tb", "a\tb"},
      {"\x1b]0;PWNED\abad line", "\\x1b]0;PWNED\\x07bad line"},
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
      {"new\nline\r\v\f"s + '\0', "new\\x0aline\\x0d\\x0b\\x0c\\x00"},
      {"\x1f\x7f", "\\x1f\\x7f"},
      {"\u0080\u0085\u009B[2J\u009F", "\\x80\\x85\\x9b[2J\\x9f"},                 // C1 as characters
      {"a\x9b" "2Jb", "a\\x9b2Jb"},                                                  // CSI as a lone byte
      {"\xff\xfe", "\\xff\\xfe"},                                                    // not UTF-8 at all
      {"\xe4\xb8" "a\xe4\xb8\xad", "\\xe4\\xb8a中"},                               // cut short, then whole
      {"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80", "\\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80"},
      {"C:\\x1b\\", "C:\\x1b\\"},                                                    // a backslash stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(c.shown, visible_text(c.text));
    // Escapes are printable ASCII and a backslash is left alone, so a second pass must change
    // nothing.
    EXPECT_EQ(c.shown, visible_text(visible_text(c.text)));
  }
}

TEST(VisibleText, EveryByteAndCharacterComesOutHarmless) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string text = "<" + std::string(1, static_cast<char>(byte)) + ">";
    SCOPED_TRACE(byte);
    EXPECT_TRUE(harmless(visible_text(text)));
    // A byte from 0x80 up is malformed between two ASCII characters, so only printable ASCII and
    // tab may come back unchanged.
    EXPECT_EQ((byte >= 0x20 && byte < 0x7F) || byte == '\t', visible_text(text) == text);
  }
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    // Surrogates have no well-formed UTF-8 form; their bytes would be escaped and break the
    // equality below.
    if (c >= 0xD800 && c <= 0xDFFF) {
      continue;
    }
    const std::string text = utf8(c);
    const std::string shown = visible_text(text);
    ASSERT_TRUE(harmless(shown)) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(c >= 0xA0, shown == text) << std::hex << static_cast<unsigned>(c);
  }
}
