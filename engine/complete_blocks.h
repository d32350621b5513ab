// Complete blocks: an identifier's digits standing as a whole number, with context bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Context widths of the blocks that the record file carries.
inline constexpr std::size_t BLOCK_PREFIX_LEN = 4;
inline constexpr std::size_t BLOCK_SUFFIX_LEN = 5;

struct BlockInfo {
  std::string block;      // prefix_len + digits + suffix_len bytes of the content
  std::size_t position;   // offset of the block's first byte

  friend bool operator==(const BlockInfo&, const BlockInfo&) = default;
};

// True for the ASCII digits '0' to '9'.
bool is_digit_byte(unsigned char b);

// Every complete block of `digit_str` in `content`, by ascending position: each whole run
// of ASCII digits equal to `digit_str` whose window of context fits inside `content`.
// Overlapping windows are all taken. `digit_str` must be a non-empty string of ASCII
// digits; any other text has no complete block.
std::vector<BlockInfo> find_complete_blocks_with_positions(std::string_view content,
                                                           std::string_view digit_str,
                                                           std::size_t prefix_len = BLOCK_PREFIX_LEN,
                                                           std::size_t suffix_len = BLOCK_SUFFIX_LEN);

// The complete blocks of `digit_str` (first), or, only when there are none and it ends
// with "00" and is longer than 2, those of it without the "00" (second), after a line
// that says so.
std::pair<std::vector<BlockInfo>, std::vector<BlockInfo>> find_complete_blocks_with_fallback(
    std::string_view content, std::string_view digit_str, std::size_t prefix_len = BLOCK_PREFIX_LEN,
    std::size_t suffix_len = BLOCK_SUFFIX_LEN);

// Hash of text that also accepts views, so that maps keyed by std::string take lookups
// by std::string_view without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The complete blocks of many digit strings in one content, found in one pass over its
// digit runs. It views the content, which must outlive it.
struct CompleteBlockIndex {
  std::string_view content;
  std::size_t prefix_len = BLOCK_PREFIX_LEN;
  std::size_t suffix_len = BLOCK_SUFFIX_LEN;
  // Each indexed digit string with the offsets of the digits of its complete blocks, ascending.
  std::unordered_map<std::string, std::vector<std::size_t>, TextHash, std::equal_to<>> digit_offsets;
};

// Indexes the complete blocks of `digit_strs` and of the fallback of each (without its
// trailing "00"). Strings that are not non-empty ASCII digits are left out.
CompleteBlockIndex index_complete_blocks(std::string_view content, const std::vector<std::string>& digit_strs,
                                         std::size_t prefix_len = BLOCK_PREFIX_LEN,
                                         std::size_t suffix_len = BLOCK_SUFFIX_LEN);

// find_complete_blocks_with_positions answered from `index`; a digit string that it does
// not hold is searched in the indexed content.
std::vector<BlockInfo> find_complete_blocks_with_positions(const CompleteBlockIndex& index,
                                                           std::string_view digit_str);

// find_complete_blocks_with_fallback answered from `index`, with the same line.
std::pair<std::vector<BlockInfo>, std::vector<BlockInfo>> find_complete_blocks_with_fallback(
    const CompleteBlockIndex& index, std::string_view digit_str);
