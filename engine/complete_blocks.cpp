#include "engine/complete_blocks.h"

#include "console/messages.h"
#include "engine/digit_runs.h"

// A complete block is found as a substring occurrence of the digits whose neighbours are
// not digits and whose window fits. The neighbour tests make the occurrence a whole run of
// ASCII digits, so the blocks of a digit string are exactly the maximal digit runs equal
// to it whose window fits: one pass over the runs finds them all, and an index of the runs
// by their text serves every digit string at once.

namespace {

bool is_digit_text(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (const char c : text) {
    if (!is_digit_byte(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// True when the window of the run at `start` lies inside `n` bytes. At the two ends of the
// content a width of 0 needs no neighbour, which the run being whole already covers.
bool window_fits(std::size_t start, std::size_t length, std::size_t n, std::size_t prefix_len,
                 std::size_t suffix_len) {
  return start >= prefix_len && suffix_len <= n - (start + length);
}

std::vector<BlockInfo> blocks_at(std::string_view content, const std::vector<std::size_t>& digit_offsets,
                                 std::size_t digit_len, std::size_t prefix_len, std::size_t suffix_len) {
  std::vector<BlockInfo> blocks;
  blocks.reserve(digit_offsets.size());
  for (const std::size_t offset : digit_offsets) {
    const std::size_t position = offset - prefix_len;
    blocks.push_back(BlockInfo{std::string(content.substr(position, prefix_len + digit_len + suffix_len)),
                               position});
  }
  return blocks;
}

std::string_view fallback_of(std::string_view digit_str) {
  if (digit_str.size() > 2 && digit_str.ends_with("00")) {
    return digit_str.substr(0, digit_str.size() - 2);
  }
  return {};
}

template <typename Find>
std::pair<std::vector<BlockInfo>, std::vector<BlockInfo>> search_with_fallback(std::string_view digit_str,
                                                                               const Find& find) {
  std::vector<BlockInfo> primary = find(digit_str);
  if (!primary.empty()) {
    return {std::move(primary), {}};
  }
  const std::string_view shorter = fallback_of(digit_str);
  if (shorter.empty()) {
    return {};
  }
  print_pink("      主要搜索未找到 " + std::string(digit_str) + "，尝试二次搜索: " + std::string(shorter));
  return {{}, find(shorter)};
}

}  // namespace

bool is_digit_byte(unsigned char b) { return b >= '0' && b <= '9'; }

std::vector<BlockInfo> find_complete_blocks_with_positions(std::string_view content, std::string_view digit_str,
                                                           std::size_t prefix_len, std::size_t suffix_len) {
  if (!is_digit_text(digit_str)) {
    return {};
  }
  std::vector<std::size_t> offsets;
  for_each_digit_run(content, [&](std::size_t start, std::size_t length) {
    if (length == digit_str.size() && content.substr(start, length) == digit_str &&
        window_fits(start, length, content.size(), prefix_len, suffix_len)) {
      offsets.push_back(start);
    }
  });
  return blocks_at(content, offsets, digit_str.size(), prefix_len, suffix_len);
}

std::pair<std::vector<BlockInfo>, std::vector<BlockInfo>> find_complete_blocks_with_fallback(
    std::string_view content, std::string_view digit_str, std::size_t prefix_len, std::size_t suffix_len) {
  return search_with_fallback(digit_str, [&](std::string_view digits) {
    return find_complete_blocks_with_positions(content, digits, prefix_len, suffix_len);
  });
}

CompleteBlockIndex index_complete_blocks(std::string_view content, const std::vector<std::string>& digit_strs,
                                         std::size_t prefix_len, std::size_t suffix_len) {
  CompleteBlockIndex index{content, prefix_len, suffix_len, {}};
  std::vector<bool> wanted_length;  // by run length: does any indexed string have it?
  const auto want = [&](std::string_view digits) {
    if (!is_digit_text(digits)) {
      return;
    }
    index.digit_offsets.try_emplace(std::string(digits));
    if (wanted_length.size() <= digits.size()) {
      wanted_length.resize(digits.size() + 1, false);
    }
    wanted_length[digits.size()] = true;
  };
  for (const std::string& digits : digit_strs) {
    want(digits);
    want(fallback_of(digits));
  }
  for_each_digit_run(content, [&](std::size_t start, std::size_t length) {
    if (length >= wanted_length.size() || !wanted_length[length] ||
        !window_fits(start, length, content.size(), prefix_len, suffix_len)) {
      return;
    }
    const auto found = index.digit_offsets.find(content.substr(start, length));
    if (found != index.digit_offsets.end()) {
      found->second.push_back(start);
    }
  });
  return index;
}

std::vector<BlockInfo> find_complete_blocks_with_positions(const CompleteBlockIndex& index,
                                                           std::string_view digit_str) {
  const auto found = index.digit_offsets.find(digit_str);
  if (found == index.digit_offsets.end()) {
    return find_complete_blocks_with_positions(index.content, digit_str, index.prefix_len, index.suffix_len);
  }
  return blocks_at(index.content, found->second, digit_str.size(), index.prefix_len, index.suffix_len);
}

std::pair<std::vector<BlockInfo>, std::vector<BlockInfo>> find_complete_blocks_with_fallback(
    const CompleteBlockIndex& index, std::string_view digit_str) {
  return search_with_fallback(digit_str, [&](std::string_view digits) {
    return find_complete_blocks_with_positions(index, digits);
  });
}
