/*
 * Tests the search for complete blocks along two routes: a direct scan of the content, and a
 * CompleteBlockIndex built from the same content. The rows of both tables go through both routes,
 * which must give the same offsets and, for the fallback search, the same printed line. The
 * remaining tests cover the digit test, the bytes of overlapping blocks and which strings an index
 * holds.
 */
#include "engine/complete_blocks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_util.h"

using namespace std::string_literals;

namespace {

// Reduces blocks to their offsets, so that the tables need to list only numbers; an offset is that
// of the window, not of the digits.
std::vector<std::size_t> positions_of(const std::vector<BlockInfo>& blocks) {
  std::vector<std::size_t> positions;
  for (const BlockInfo& info : blocks) {
    positions.push_back(info.position);
  }
  return positions;
}

}  // namespace

TEST(IsDigitByte, OnlyAsciiDigits) {
  // The counter is an int because an unsigned char would wrap to 0 before reaching 256.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(b >= '0' && b <= '9', is_digit_byte(static_cast<unsigned char>(b)));
  }
}

TEST(FindCompleteBlocks, WindowAndNeighbourCases) {
  const struct {
    std::string content;
    std::string digits;
    std::size_t prefix_len;
    std::size_t suffix_len;
    std::vector<std::size_t> positions;
  } cases[] = {
      {"xxxx123yyyyy", "123", 4, 5, {0}},
      {"xxx123yyyyy", "123", 4, 5, {}},         // 3 bytes before
      {"xxxx123yyyy", "123", 4, 5, {}},         // 4 bytes after
      {"xxx9123yyyyy", "123", 4, 5, {}},        // inside a longer number
      {"xxxx1234yyyy", "123", 4, 5, {}},
      {"aaaa77bb77ccccc", "77", 4, 5, {0, 4}},  // overlapping windows, digits in context
      {"aaaa777bb77ccccc", "77", 4, 5, {5}},
      {"\0\0\0\0" "5\0\0\0\0\0"s, "5", 4, 5, {0}},
      {"12ab12", "12", 0, 0, {0, 4}},           // zero widths at both ends of the content
      {"12ab12", "12", 0, 2, {0}},
      {"12ab12", "12", 2, 0, {2}},
      {"0a00a0", "0", 0, 0, {0, 5}},
      {"xxxx0yyyyy", "0", 4, 5, {0}},
      {"xxxx007yyyyy", "7", 4, 5, {}},          // 007 is a run of three digits
      {"xxxx007yyyyy", "007", 4, 5, {0}},
      {"", "1", 0, 0, {}},
  };
  // In "aaaa77bb77ccccc" the runs start at 4 and 8; less the prefix of 4, the blocks start at 0
  // and 4, and the second ends exactly at the content's 15 bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content + " / " + c.digits);
    const auto blocks = find_complete_blocks_with_positions(c.content, c.digits, c.prefix_len, c.suffix_len);
    EXPECT_EQ(c.positions, positions_of(blocks));
    for (const BlockInfo& info : blocks) {
      EXPECT_EQ(c.content.substr(info.position, c.prefix_len + c.digits.size() + c.suffix_len), info.block);
    }
    const CompleteBlockIndex index = index_complete_blocks(c.content, {c.digits}, c.prefix_len, c.suffix_len);
    // Compares bytes as well as positions, so the index's stored copies must match the direct
    // scan.
    EXPECT_EQ(blocks, find_complete_blocks_with_positions(index, c.digits));
  }
}

TEST(FindCompleteBlocks, OverlappingWindowsKeepTheirOwnBytes) {
  // The windows cover bytes 0 to 10 and 4 to 14, so the seven bytes from 4 to 10 belong to both
  // blocks.
  const auto blocks = find_complete_blocks_with_positions("aaaa77bb77ccccc", "77");
  ASSERT_EQ(2u, blocks.size());
  EXPECT_EQ("aaaa77bb77c", blocks[0].block);
  EXPECT_EQ("77bb77ccccc", blocks[1].block);
}

TEST(FindCompleteBlocksWithFallback, FallbackCases) {
  const struct {
    std::string content;
    std::string digits;
    std::vector<std::size_t> primary;
    std::vector<std::size_t> fallback;
    std::string printed;
  } cases[] = {
      {"xxxx1yyyyy", "100", {}, {0}, pink_line("      主要搜索未找到 100，尝试二次搜索: 1")},
      {"xxxx100yyyyy xxxx1yyyyy", "100", {0}, {}, ""},
      {"xxxx12yyyyy", "123", {}, {}, ""},
      {"xxxx12yyyyy", "1000", {}, {}, pink_line("      主要搜索未找到 1000，尝试二次搜索: 10")},
      {"xxxx0yyyyy", "00", {}, {}, ""},         // never shortened to nothing
      {"xxxx0yyyyy", "000", {}, {0}, pink_line("      主要搜索未找到 000，尝试二次搜索: 0")},
      {"xxxx10yyyyy", "10000", {}, {}, pink_line("      主要搜索未找到 10000，尝试二次搜索: 100")},
  };
  // The shortening happens once at most: 10000 falls back to 100 and finds nothing, although 10
  // stands in the content.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content + " / " + c.digits);
    {
      CoutCapture capture;
      const auto [primary, fallback] = find_complete_blocks_with_fallback(c.content, c.digits);
      EXPECT_EQ(c.primary, positions_of(primary));
      EXPECT_EQ(c.fallback, positions_of(fallback));
      EXPECT_EQ(c.printed, capture.text());
    }
    {
      CoutCapture capture;
      // Built while output is captured, so a line printed during indexing would also fail the
      // comparison.
      const CompleteBlockIndex index = index_complete_blocks(c.content, {c.digits});
      const auto [primary, fallback] = find_complete_blocks_with_fallback(index, c.digits);
      EXPECT_EQ(c.primary, positions_of(primary));
      EXPECT_EQ(c.fallback, positions_of(fallback));
      EXPECT_EQ(c.printed, capture.text());
    }
  }
}

TEST(IndexCompleteBlocks, HoldsTheIndexedStringsAndTheirFallbacksOnly) {
  const std::string content = "xxxx123yyyyy xxxx45yyyyy xxxx7yyyyy";
  // "700" brings in its fallback "7", while "12a" and the empty string are left out as not being
  // digits.
  const CompleteBlockIndex index = index_complete_blocks(content, {"123", "700", "12a", ""});
  EXPECT_TRUE(index.holds("123"));
  EXPECT_TRUE(index.holds("700"));
  EXPECT_TRUE(index.holds("7"));
  EXPECT_FALSE(index.holds("45"));
  EXPECT_FALSE(index.holds("12a"));
  EXPECT_FALSE(index.holds(""));
  // 45 does stand in the content, but an index answers only for strings it was given.
  EXPECT_EQ(std::vector<std::size_t>{}, positions_of(find_complete_blocks_with_positions(index, "45")));
  // The third group starts at byte 25. Its block is collected only because "700" itself has none.
  EXPECT_EQ(std::vector<std::size_t>{25}, positions_of(find_complete_blocks_with_positions(index, "7")));
}
