// Complete blocks: an identifier's digits standing as a whole number, with context bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct BlockInfo {
  std::string block;      // prefix_len + digits + suffix_len bytes of the content
  std::size_t position;   // offset of the block's first byte

  friend bool operator==(const BlockInfo&, const BlockInfo&) = default;
};

// True for the ASCII digits '0' to '9'.
bool is_digit_byte(unsigned char b);

// Every complete block of `digit_str` in `content`, by ascending position.
std::vector<BlockInfo> find_complete_blocks_with_positions(std::string_view content,
                                                           std::string_view digit_str,
                                                           std::size_t prefix_len = 4,
                                                           std::size_t suffix_len = 5);

// The complete blocks of `digit_str` (first), or, only when there are none and it ends
// with "00" and is longer than 2, those of it without the "00" (second), after a line
// that says so.
std::pair<std::vector<BlockInfo>, std::vector<BlockInfo>> find_complete_blocks_with_fallback(
    std::string_view content, std::string_view digit_str, std::size_t prefix_len = 4,
    std::size_t suffix_len = 5);
