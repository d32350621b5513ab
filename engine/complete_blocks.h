// Complete blocks: an identifier's digits standing as a whole number, with context bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/digit_runs.h"
#include "engine/input_window.h"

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

// A complete block held by a CompleteBlockIndex: its bytes and the offset of its first byte.
struct BlockView {
  std::string_view block;
  std::size_t position = 0;
};

// The complete blocks of many digit strings, collected from the digit runs of a stream
// read through a fixed buffer. Of the stream, the index keeps a copy of each block it
// finds and nothing else.
class CompleteBlockIndex {
 public:
  // Indexes the digit strings text_of(0) to text_of(count - 1) and the fallback of each
  // (without its trailing "00"). Strings that are not non-empty ASCII digits are left
  // out. `text_of` must give the same text for as long as the index lives.
  CompleteBlockIndex(std::size_t count, std::function<std::string_view(std::size_t)> text_of,
                     std::size_t prefix_len = BLOCK_PREFIX_LEN, std::size_t suffix_len = BLOCK_SUFFIX_LEN);

  // Collects the blocks of the indexed strings from a stream, which read_stream() gives
  // from its start: one pass over it, and a second for the fallbacks only when some
  // indexed strings have no block but a fallback (the only case in which a search asks
  // for the blocks of a fallback).
  void collect(const std::function<InputWindow::Read()>& read_stream);

  // The blocks of `digit_str` by ascending position; none when it is not indexed, or
  // when it is indexed only as the fallback of a string that has blocks.
  std::vector<BlockView> blocks_of(std::string_view digit_str) const;

  bool holds(std::string_view digit_str) const;

  // How many blocks were collected.
  std::size_t block_count() const { return hits_.size(); }

  // The bytes of all blocks collected, in which those of blocks_of() lie.
  std::string_view block_storage() const { return blocks_; }

 private:
  // A slot holds NONE, the number of an indexed text, or FALLBACK and the slot of the
  // text whose fallback it holds.
  static constexpr std::uint32_t NONE = 0xFFFFFFFF;
  static constexpr std::uint32_t FALLBACK = 0x80000000;

  struct Hit {
    std::size_t position;
    std::uint32_t slot;
    std::uint32_t bytes_at;  // where the block's bytes start in `blocks_`
  };

  // Collects the blocks of the indexed strings whose slot entry is `wanted`.
  template <typename Wanted>
  void collect_where(const std::function<InputWindow::Read()>& read_stream, const Wanted& wanted);

  // True for a fallback whose string has no block.
  bool fallback_wanted(std::uint32_t entry) const;

  std::string_view text(std::uint32_t entry) const;

  static std::uint64_t hash_of(std::string_view digit_str) { return digit_key_hash(digit_key(digit_str)); }
  // Bits of a hash that the slot it chooses does not depend on, for a slot count below 2^56.
  static std::uint8_t tag_of(std::uint64_t hash) { return static_cast<std::uint8_t>(hash >> 56); }

  // The slot of `digit_str`, whose hash_of is `hash`, or the free slot where it belongs.
  std::size_t slot_of(std::string_view digit_str, std::uint64_t hash) const;
  // Puts `entry` in the slot of `digit_str`, unless that holds another entry already.
  void place(std::string_view digit_str, std::uint32_t entry);

  std::function<std::string_view(std::size_t)> text_of_;
  std::size_t prefix_len_;
  std::size_t suffix_len_;
  std::vector<std::uint32_t> slots_;  // open addressing
  std::vector<std::uint8_t> tags_;    // by slot: tag_of the hash of the string there
  std::vector<bool> found_;           // by slot: the string there has a block
  std::vector<Hit> hits_;             // by slot, then by position, once collected
  std::string blocks_;                // the bytes of the blocks found
};

// An index of `digit_strs` with the blocks of `content`, read in pieces of `piece_size`.
CompleteBlockIndex index_complete_blocks(std::string_view content, std::vector<std::string> digit_strs,
                                         std::size_t prefix_len = BLOCK_PREFIX_LEN,
                                         std::size_t suffix_len = BLOCK_SUFFIX_LEN,
                                         std::size_t piece_size = InputWindow::PIECE_SIZE);

// The blocks of `digit_str` in `index` (first), or, only when there are none and it ends
// with "00" and is longer than 2, those of it without the "00" (second), after the line
// of find_complete_blocks_with_fallback.
std::pair<std::vector<BlockView>, std::vector<BlockView>> find_block_views_with_fallback(
    const CompleteBlockIndex& index, std::string_view digit_str);

// find_complete_blocks_with_positions answered from `index`: nothing for a digit string
// that it does not hold.
std::vector<BlockInfo> find_complete_blocks_with_positions(const CompleteBlockIndex& index,
                                                           std::string_view digit_str);

// find_complete_blocks_with_fallback answered from `index`, with the same line.
std::pair<std::vector<BlockInfo>, std::vector<BlockInfo>> find_complete_blocks_with_fallback(
    const CompleteBlockIndex& index, std::string_view digit_str);
