/*
 * Writes small files to a temporary folder, reads them back through RuleFileReader, mostly with
 * buffers of a few bytes, and checks that the lines do not depend on where a read or a head ends.
 * The first test takes its reference from the whole text, cut by split_lines and classified by
 * classify_rule_line; the later ones list expected values by hand. A head is a view into the
 * reader, so tests that inspect lines after the reading loop work on copied heads.
 */
#include "rules/rule_file_reader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/unicode_text.h"
#include "tests/test_util.h"

namespace {

// The `head` view inside `line` points into the reader's own string, which the next read changes
// and which is gone once read_all returns. The copy has to be put back into the line before
// anything uses the text.
struct ReadLine {
  RuleFileLine line;
  std::string head;  // the line's head, kept past the next read
};

// Every line of `path` read with the given buffer and head sizes; `why` when it failed.
std::vector<ReadLine> read_all(const std::string& path, std::size_t buffer_size, std::size_t head_limit,
                               std::size_t longest_head, std::string& why) {
  RuleFileReader reader(path, why, buffer_size, head_limit, longest_head);
  std::vector<ReadLine> lines;
  while (const auto line = reader.next_line(why)) {
    lines.push_back({*line, std::string(line->head)});
  }
  // `why` has to come in empty: a successful read leaves whatever it held.
  EXPECT_EQ(reader.failed(), !why.empty());
  return lines;
}

// Offsets of each line of `text` as split_lines cuts it.
std::vector<std::size_t> line_offsets(std::string_view text, const std::vector<TextLine>& lines) {
  std::vector<std::size_t> offsets;
  for (const TextLine& line : lines) {
    // Pointer subtraction gives the offset, so `lines` must view `text` itself and not a copy of
    // it.
    offsets.push_back(static_cast<std::size_t>(line.content.data() - text.data()));
  }
  return offsets;
}

}  // namespace

// Every buffer size cuts lines, breaks and characters in other places; every head size
// cuts lines elsewhere. The lines, their places and their classification stay those of
// the whole text, except that a cut line's rule may be left undecided.
TEST(RuleFileReader, AnyBufferAndHeadSizeGivesTheLinesOfTheWholeText) {
  const std::string text =
      "# 注释\r\n  [１, ２]  \n3\xE3\x80\x80" "4\r\r\n5,6 tail\n\xF0\x9F\x8E\x81 gift\n"
      "\t\xE3\x80\x80\n12345678901234567890 1\n[1, 2] and more text\n last";
  ScopedTempDir dir;
  const std::string path = dir / "r.txt";
  write_file(path, text);
  const std::vector<TextLine> expected = split_lines(text);
  const std::vector<std::size_t> offsets = line_offsets(text, expected);
  for (std::size_t buffer_size = 1; buffer_size <= 9; ++buffer_size) {
    for (const std::size_t head_limit : {1, 2, 4, 5, 9, 64}) {
      SCOPED_TRACE("buffer " + std::to_string(buffer_size) + ", head " + std::to_string(head_limit));
      std::string why;
      const std::vector<ReadLine> lines = read_all(path, buffer_size, head_limit, 2 * head_limit, why);
      EXPECT_EQ("", why);
      ASSERT_EQ(expected.size(), lines.size());
      for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        const RuleFileLine& line = lines[i].line;
        const std::string_view stripped = strip_whitespace(expected[i].content);
        EXPECT_EQ(i + 1, line.number);
        EXPECT_EQ(offsets[i], line.begin);
        EXPECT_EQ(offsets[i] + expected[i].content.size(), line.end);
        EXPECT_EQ(expected[i].has_break, line.has_break);
        EXPECT_EQ(stripped.size(), line.stripped_size);
        EXPECT_TRUE(stripped.starts_with(lines[i].head));
        // read_all was given twice the head limit as the longest head, so an undecided head may
        // double but grow no further.
        EXPECT_LE(lines[i].head.size(), 2 * head_limit);
        if (lines[i].head.size() < stripped.size()) {
          // A character is left out when it would pass the limit, and it has at most 4 bytes: a
          // limit of 5 may leave a head of 2 bytes, but not of 1.
          EXPECT_GT(lines[i].head.size() + 4, head_limit);  // only a whole character was left out
        }
        RuleFileLine kept = line;
        kept.head = lines[i].head;
        const auto classified = classify_file_line(kept);
        const ClassifiedLine whole = classify_rule_line(expected[i].content);
        if (!classified) {
          EXPECT_TRUE(kept.is_cut());
          continue;
        }
        EXPECT_EQ(whole.kind, classified->kind);
        EXPECT_EQ(whole.rule.has_value(), classified->rule.has_value());
        if (whole.rule && classified->rule) {
          EXPECT_EQ(whole.rule->shape, classified->rule->shape);
          EXPECT_EQ(whole.rule->pair, classified->rule->pair);
        }
      }
    }
  }
}

// A byte-order mark at the file's start is no part of line 1, whichever read cuts it; one
// anywhere else is read as a character of its line. The digest takes the mark's bytes.
TEST(RuleFileReader, SkipsAByteOrderMarkAtTheStartOnly) {
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    std::string text;
    std::vector<std::string> heads;
    std::vector<std::uint64_t> begins;
    bool first_after_mark;
  } cases[] = {
      {bom + "[1, 2]\n" + bom + "3 4\n", {"[1, 2]", bom + "3 4"}, {3, 10}, true},
      {bom, {""}, {3}, true},
      {bom + "\n# c", {"", "# c"}, {3, 4}, true},
      {" " + bom + "1 2", {bom + "1 2"}, {0}, false},
      {"1 2\n", {"1 2"}, {0}, false},
  };
  ScopedTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = dir / "r.txt";
    write_file(path, c.text);
    // Sizes 1 and 2 split the mark between reads.
    for (std::size_t buffer_size = 1; buffer_size <= 5; ++buffer_size) {
      SCOPED_TRACE(buffer_size);
      std::string why;
      RuleFileReader reader(path, why, buffer_size);
      std::vector<std::string> heads;
      std::vector<std::uint64_t> begins;
      std::vector<bool> after_mark;
      while (const auto line = reader.next_line(why)) {
        heads.emplace_back(line->head);
        begins.push_back(line->begin);
        after_mark.push_back(line->after_byte_order_mark);
      }
      EXPECT_EQ("", why);
      EXPECT_EQ(c.heads, heads);
      EXPECT_EQ(c.begins, begins);
      std::vector<bool> expected_marks(c.heads.size(), false);
      expected_marks[0] = c.first_after_mark;
      EXPECT_EQ(expected_marks, after_mark);
      StreamDigest whole;
      // One add of the whole text must equal the reader's many small ones.
      whole.add(c.text);
      EXPECT_EQ(whole.value(), reader.digest());
    }
  }
}

// A cut line is decided wherever its start settles it; a rule still reading digits or
// whitespace where the head ends is kept further, and is undecided only past the longest head.
TEST(RuleFileReader, CutLinesAreClassifiedFromTheirStart) {
  const std::string junk(100, 'x');
  // The last three cases pass the 32-byte limit undecided, then settle before 64: in "1 2" with 40
  // zeros, the comma is byte 44.
  const struct {
    std::string line;
    std::optional<LineKind> kind;  // nothing: undecided
  } cases[] = {
      {"  # " + junk, LineKind::COMMENT},
      {"[1, 2]" + junk, LineKind::RULE},
      {"1 2 " + junk, LineKind::RULE},
      {"1,2," + junk, LineKind::RULE},
      {"[ 1, 2]" + junk, LineKind::MALFORMED},
      {junk, LineKind::MALFORMED},
      {"1 " + std::string(100, '2'), std::nullopt},
      {"1" + std::string(100, ' ') + "2", std::nullopt},
      {"[1," + std::string(100, '2') + "]", std::nullopt},
      {"1 2" + std::string(40, '0') + "," + junk, LineKind::RULE},
      {"1" + std::string(40, ' ') + "2 " + junk, LineKind::RULE},
      {"[1," + std::string(40, '2') + "] " + junk, LineKind::RULE},
  };
  ScopedTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string path = dir / "r.txt";
    write_file(path, c.line + "\n");
    std::string why;
    const std::vector<ReadLine> lines = read_all(path, 16, 32, 64, why);
    ASSERT_EQ(1u, lines.size());
    RuleFileLine line = lines[0].line;
    line.head = lines[0].head;
    EXPECT_TRUE(line.is_cut());
    const auto classified = classify_file_line(line);
    EXPECT_EQ(c.kind, classified ? std::optional(classified->kind) : std::nullopt);
    if (classified && classified->rule) {
      EXPECT_EQ(classify_rule_line(c.line).rule->pair, classified->rule->pair);
    }
  }
}

// Positions in the message count from the start of the file, although each fault is found at an
// index in the buffer.
TEST(RuleFileReader, InvalidUtf8IsFoundWhereverAReadEnds) {
  const struct {
    std::string text;
    std::string fault;
  } cases[] = {
      {"1 2\n\xE4\xB8\xAD\xE6\x96\n", "byte 0xE6 at position 7 (invalid continuation byte)"},
      {"1 2\r\xD9", "byte 0xD9 at position 4 (unexpected end of data)"},
      {"1 2\r\n3 4 \xFF\xFF\xFF\xFF", "byte 0xFF at position 9 (invalid start byte)"},
  };
  ScopedTempDir dir;
  const std::string path = dir / "r.txt";
  for (const auto& c : cases) {
    write_file(path, c.text);
    for (std::size_t buffer_size = 1; buffer_size <= 12; ++buffer_size) {
      SCOPED_TRACE(c.fault + ", buffer " + std::to_string(buffer_size));
      std::string why;
      RuleFileReader reader(path, why, buffer_size, 64);
      std::size_t count = 0;
      while (reader.next_line(why)) {
        ++count;
      }
      EXPECT_EQ("invalid UTF-8: " + c.fault + ": '" + path + "'", why);
      EXPECT_TRUE(reader.failed());
      EXPECT_LE(count, 1u);
      EXPECT_FALSE(reader.next_line(why));  // and nothing after the failure
    }
  }
}

TEST(ShownLineText, LongLinesAreCutAfter200Characters) {
  const std::string wide_200 = [] {
    std::string text;
    for (int i = 0; i < 200; ++i) {
      text += "中";
    }
    return text;
  }();
  // The limit counts characters before escaping, the note counts bytes: 200 three-byte characters
  // and "x" make 601. The escape character is one of the 200, which leaves room for 196 of the
  // "b".
  const struct {
    std::string stripped;
    std::string shown;
  } cases[] = {
      {wide_200, wide_200},
      {wide_200 + "x", wide_200 + "…（共 601 字节）"},
      {std::string(100000, 'a') + "\x1b", std::string(200, 'a') + "…（共 100001 字节）"},
      {"\x1b[2J" + std::string(300, 'b'), "\\x1b[2J" + std::string(196, 'b') + "…（共 304 字节）"},
  };
  ScopedTempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir / "r.txt";
    // The whitespace around the text must not enter the byte counts.
    write_file(path, "  " + c.stripped + " \t\n");
    std::string why;
    RuleFileReader reader(path, why);
    const auto line = reader.next_line(why);
    ASSERT_TRUE(line.has_value()) << why;
    EXPECT_EQ(c.shown, shown_line_text(*line));
  }
}
