#include "engine/complete_blocks.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "console/messages.h"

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
auto search_with_fallback(std::string_view digit_str, const Find& find) -> std::pair<decltype(find(digit_str)),
                                                                                        decltype(find(digit_str))> {
  auto primary = find(digit_str);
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

CompleteBlockIndex::CompleteBlockIndex(std::size_t count, std::function<std::string_view(std::size_t)> text_of,
                                       std::size_t prefix_len, std::size_t suffix_len)
    : text_of_(std::move(text_of)), prefix_len_(prefix_len), suffix_len_(suffix_len) {
  if (count >= FALLBACK) {
    throw std::length_error("too many digit strings");
  }
  std::size_t strings = 0;  // texts and fallbacks, at most
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view digits = text_of_(i);
    strings += (is_digit_text(digits) ? 1 : 0) + (is_digit_text(fallback_of(digits)) ? 1 : 0);
  }
  std::size_t slot_count = 16;  // at most three quarters full
  while (slot_count < strings + strings / 3 + 1) {
    slot_count *= 2;
  }
  slots_.assign(slot_count, NONE);
  tags_.assign(slot_count, 0);
  found_.assign(slot_count, false);
  // The texts themselves first, so that a text that is also another's fallback is
  // indexed as itself.
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view digits = text_of_(i);
    if (is_digit_text(digits)) {
      place(digits, static_cast<std::uint32_t>(i));
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view digits = text_of_(i);
    const std::string_view shorter = fallback_of(digits);
    if (is_digit_text(shorter)) {
      place(shorter, FALLBACK | static_cast<std::uint32_t>(slot_of(digits, hash_of(digits))));
    }
  }
}

void CompleteBlockIndex::place(std::string_view digit_str, std::uint32_t entry) {
  const std::uint64_t hash = hash_of(digit_str);
  const std::size_t slot = slot_of(digit_str, hash);
  if (slots_[slot] == NONE) {
    slots_[slot] = entry;
    tags_[slot] = tag_of(hash);
  }
}

std::string_view CompleteBlockIndex::text(std::uint32_t entry) const {
  return (entry & FALLBACK) != 0 ? fallback_of(text_of_(slots_[entry & ~FALLBACK])) : text_of_(entry);
}

std::size_t CompleteBlockIndex::slot_of(std::string_view digit_str, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint8_t tag = tag_of(hash);
  std::size_t slot = hash & mask;
  while (slots_[slot] != NONE && (tags_[slot] != tag || text(slots_[slot]) != digit_str)) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

bool CompleteBlockIndex::fallback_wanted(std::uint32_t entry) const {
  return (entry & FALLBACK) != 0 && !found_[entry & ~FALLBACK];
}

void CompleteBlockIndex::collect(const std::function<InputWindow::Read()>& read_stream) {
  const auto is_text = [](std::uint32_t entry) { return (entry & FALLBACK) == 0; };
  collect_where(read_stream, is_text);
  if (std::any_of(slots_.begin(), slots_.end(), [&](std::uint32_t entry) {
        return entry != NONE && fallback_wanted(entry);
      })) {
    collect_where(read_stream, [&](std::uint32_t entry) { return fallback_wanted(entry); });
  }
  // Found by position; kept by string, each string's blocks still by position. A string's
  // hits all come from one pass, in the order found, so a stable sort by slot does it:
  // rounds of counting, each on as many bits of the slot as a small table of counts has.
  const int slot_bits = std::countr_zero(slots_.size());
  const int round_bits = (slot_bits + 1) / 2;
  std::vector<std::size_t> first(std::size_t{1} << round_bits);
  std::vector<Hit> sorted(hits_.size());
  for (int shift = 0; shift < slot_bits; shift += round_bits) {
    const auto digit = [&](const Hit& hit) { return (hit.slot >> shift) & (first.size() - 1); };
    std::fill(first.begin(), first.end(), 0);
    for (const Hit& hit : hits_) {
      ++first[digit(hit)];
    }
    std::size_t at = 0;
    for (std::size_t& count : first) {
      at += std::exchange(count, at);
    }
    for (const Hit& hit : hits_) {
      sorted[first[digit(hit)]++] = hit;
    }
    hits_.swap(sorted);
  }
}

template <typename Wanted>
void CompleteBlockIndex::collect_where(const std::function<InputWindow::Read()>& read_stream, const Wanted& wanted) {
  std::size_t count = 0;
  for (const std::uint32_t entry : slots_) {
    count += entry != NONE && wanted(entry) ? 1 : 0;
  }
  KeyFilter filter(count);
  std::size_t min_length = SIZE_MAX;
  std::size_t max_length = 0;
  for (const std::uint32_t entry : slots_) {
    if (entry != NONE && wanted(entry)) {
      const std::string_view digits = text(entry);
      filter.add(digit_key(digits));
      min_length = std::min(min_length, digits.size());
      max_length = std::max(max_length, digits.size());
    }
  }
  if (count == 0) {
    return;
  }
  InputWindow input(read_stream());
  const auto look_up = [&](std::size_t start, std::size_t length) {
    const std::uint64_t key = input.digit_key(start, length);
    if (!filter.may_hold(key)) {
      return;
    }
    const std::size_t slot = slot_of(input.bytes(start, start + length), digit_key_hash(key));
    if (slots_[slot] == NONE || !wanted(slots_[slot])) {
      return;
    }
    found_[slot] = true;
    if (blocks_.size() > UINT32_MAX) {
      throw std::length_error("too many complete blocks");
    }
    hits_.push_back(Hit{start - prefix_len_, static_cast<std::uint32_t>(slot),
                        static_cast<std::uint32_t>(blocks_.size())});
    blocks_ += input.bytes(start - prefix_len_, start + length + suffix_len_);
  };
  const auto on_windows = [&](const DigitWindow* windows, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      look_up(windows[i].start, windows[i].length);
    }
  };
  scan_digit_windows(input, prefix_len_, suffix_len_, min_length, max_length, on_windows,
                     [](std::size_t settled) { return settled; });
}

bool CompleteBlockIndex::holds(std::string_view digit_str) const {
  return slots_[slot_of(digit_str, hash_of(digit_str))] != NONE;
}

std::vector<BlockView> CompleteBlockIndex::blocks_of(std::string_view digit_str) const {
  const std::size_t slot = slot_of(digit_str, hash_of(digit_str));
  if (slots_[slot] == NONE || !found_[slot]) {
    return {};
  }
  // The hits are sorted by slot, and hashing spreads the slots evenly: those of `slot`
  // lie near slot / slot count of the way along. The search widens from there until it
  // brackets them, then bisects what it bracketed.
  const std::size_t guess = static_cast<std::size_t>(static_cast<std::uint64_t>(slot) * hits_.size() / slots_.size());
  std::size_t low = guess;
  for (std::size_t step = 1; low > 0 && hits_[low - 1].slot >= slot; step *= 2) {
    low -= std::min(low, step);
  }
  std::size_t high = guess;
  for (std::size_t step = 1; high < hits_.size() && hits_[high].slot <= slot; step *= 2) {
    high = std::min(hits_.size(), high + step);
  }
  const auto [first, last] =
      std::equal_range(hits_.begin() + static_cast<std::ptrdiff_t>(low), hits_.begin() + static_cast<std::ptrdiff_t>(high),
                       Hit{0, static_cast<std::uint32_t>(slot), 0},
                       [](const Hit& a, const Hit& b) { return a.slot < b.slot; });
  std::vector<BlockView> blocks;
  blocks.reserve(static_cast<std::size_t>(last - first));
  const std::size_t block_len = prefix_len_ + digit_str.size() + suffix_len_;
  for (auto hit = first; hit != last; ++hit) {
    blocks.push_back(BlockView{std::string_view(blocks_).substr(hit->bytes_at, block_len), hit->position});
  }
  return blocks;
}

CompleteBlockIndex index_complete_blocks(std::string_view content, std::vector<std::string> digit_strs,
                                         std::size_t prefix_len, std::size_t suffix_len, std::size_t piece_size) {
  const std::size_t count = digit_strs.size();
  // The index owns the strings, in its text_of.
  CompleteBlockIndex index(
      count, [strs = std::move(digit_strs)](std::size_t i) { return std::string_view(strs[i]); }, prefix_len,
      suffix_len);
  index.collect([&] { return read_from(content, piece_size); });
  return index;
}

std::pair<std::vector<BlockView>, std::vector<BlockView>> find_block_views_with_fallback(
    const CompleteBlockIndex& index, std::string_view digit_str) {
  return search_with_fallback(digit_str, [&](std::string_view digits) { return index.blocks_of(digits); });
}

std::vector<BlockInfo> find_complete_blocks_with_positions(const CompleteBlockIndex& index,
                                                           std::string_view digit_str) {
  std::vector<BlockInfo> blocks;
  for (const BlockView& view : index.blocks_of(digit_str)) {
    blocks.push_back(BlockInfo{std::string(view.block), view.position});
  }
  return blocks;
}

std::pair<std::vector<BlockInfo>, std::vector<BlockInfo>> find_complete_blocks_with_fallback(
    const CompleteBlockIndex& index, std::string_view digit_str) {
  return search_with_fallback(digit_str, [&](std::string_view digits) {
    return find_complete_blocks_with_positions(index, digits);
  });
}
