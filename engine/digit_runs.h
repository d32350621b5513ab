// Maximal runs of ASCII digits in a byte string: the numbers of an item table.
//
// The digits are found 64 bytes at a time: a vector path turns each 64 bytes into a mask
// with one bit a byte, and the runs are read off the places where the mask changes. The
// paths differ only in how they compute the masks, and all compute the same ones.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

enum class DigitScanPath {
  PORTABLE,  // eight bytes at a time in a 64-bit word
  SSE2,      // x86-64
  NEON,      // AArch64
};

// The paths this build can run, the portable one first and the fastest last.
const std::vector<DigitScanPath>& digit_scan_paths();

// Bit i of masks[k] is set when byte 64 * k + i of `data` is an ASCII digit, for `blocks`
// blocks of 64 bytes.
void digit_masks(DigitScanPath path, const char* data, std::size_t blocks, std::uint64_t* masks);

// Finds the runs of a byte stream that is given in pieces, one after the other. A run is
// reported, as on_run(start, length) with offsets in the whole stream, when the byte
// after it has been scanned, or at finish() when the stream ends inside it.
class DigitRunScanner {
 public:
  explicit DigitRunScanner(DigitScanPath path = digit_scan_paths().back()) : path_(path) {}

  // Scans the next `bytes` of the stream.
  template <typename OnRun>
  void scan(std::string_view bytes, OnRun&& on_run);

  // Ends the stream: reports a run that reaches its end.
  template <typename OnRun>
  void finish(OnRun&& on_run) {
    if (in_run_) {
      on_run(run_start_, scanned_ - run_start_);
      in_run_ = false;
    }
  }

  std::size_t scanned() const { return scanned_; }  // bytes scanned so far
  bool in_run() const { return in_run_; }            // the last byte scanned is a digit
  std::size_t run_start() const { return run_start_; }  // start of that run, when in_run()

 private:
  template <typename OnRun>
  void take_block(std::uint64_t mask, std::size_t length, OnRun& on_run);

  DigitScanPath path_;
  std::size_t scanned_ = 0;
  std::size_t run_start_ = 0;
  bool in_run_ = false;
};

// The key of a digit string. For up to 8 digits it is their bytes packed into one word,
// in memory order and the rest zero, so that different strings have different keys (no
// digit is a zero byte); for more digits, a mix of their 8-byte parts.
inline std::uint64_t digit_key(std::string_view digits) {
  const auto pack = [](std::string_view part) {
    std::uint64_t word = 0;
    std::memcpy(&word, part.data(), part.size() < 8 ? part.size() : 8);
    return word;
  };
  std::uint64_t key = pack(digits);
  for (std::size_t i = 8; i < digits.size(); i += 8) {
    key = ((key ^ digits.size()) * 0x9E3779B97F4A7C15ULL) ^ pack(digits.substr(i));
  }
  return key;
}

// The mask that keeps the first `length` (at most 8) bytes of a word loaded from memory.
inline std::uint64_t packed_mask(std::size_t length) {
  if (length >= 8) {
    return ~std::uint64_t{0};
  }
  if constexpr (std::endian::native == std::endian::little) {
    return (std::uint64_t{1} << (8 * length)) - 1;
  } else {
    return length == 0 ? 0 : ~std::uint64_t{0} << (8 * (8 - length));
  }
}

// A hash of a digit key for tables: every bit of it depends on every bit of the key.
inline std::uint64_t digit_key_hash(std::uint64_t key) {
  std::uint64_t hash = key * 0x9E3779B97F4A7C15ULL;
  hash ^= hash >> 29;
  hash *= 0xBF58476D1CE4E5B9ULL;
  return hash ^ (hash >> 32);
}

// A quick first test for a set of 64-bit keys (the digit_key of digit strings, for one): a
// key it refuses was never added; one it lets through was added, or is one of a few strays
// (about one in a hundred at the size asked for). The product of the key and an odd
// constant chooses, by its top bits, a word of the filter and two bits in it.
class KeyFilter {
 public:
  // A filter sized for `count` keys.
  explicit KeyFilter(std::size_t count);

  void add(std::uint64_t key) {
    const std::uint64_t product = key * MULTIPLIER;
    bits_[product >> shift_] |= bits_of(product);
  }

  bool may_hold(std::uint64_t key) const {
    const std::uint64_t product = key * MULTIPLIER;
    const std::uint64_t bits = bits_of(product);
    return (bits_[product >> shift_] & bits) == bits;
  }

 private:
  static constexpr std::uint64_t MULTIPLIER = 0x9E3779B97F4A7C15ULL;

  // Two bits chosen by the bits of `product` below those that choose the word.
  std::uint64_t bits_of(std::uint64_t product) const {
    return (std::uint64_t{1} << ((product >> (shift_ - 6)) & 63)) |
           (std::uint64_t{1} << ((product >> (shift_ - 12)) & 63));
  }

  std::vector<std::uint64_t> bits_;
  int shift_ = 0;  // 64 less the number of bits that choose a word
};

// Calls on_run(start, length) for every maximal run of ASCII digits in `content`, in order.
template <typename OnRun>
void for_each_digit_run(std::string_view content, OnRun&& on_run,
                        DigitScanPath path = digit_scan_paths().back()) {
  DigitRunScanner scanner(path);
  scanner.scan(content, on_run);
  scanner.finish(on_run);
}

template <typename OnRun>
void DigitRunScanner::take_block(std::uint64_t mask, std::size_t length, OnRun& on_run) {
  // A bit of `changes` stands where a run starts or where the byte after one is.
  std::uint64_t changes = mask ^ ((mask << 1) | static_cast<std::uint64_t>(in_run_));
  if (length < 64) {
    changes &= (std::uint64_t{1} << length) - 1;
  }
  while (changes != 0) {
    const std::size_t at = scanned_ + static_cast<std::size_t>(std::countr_zero(changes));
    changes &= changes - 1;
    if (in_run_) {
      on_run(run_start_, at - run_start_);
    } else {
      run_start_ = at;
    }
    in_run_ = !in_run_;
  }
  scanned_ += length;
}

template <typename OnRun>
void DigitRunScanner::scan(std::string_view bytes, OnRun&& on_run) {
  constexpr std::size_t BATCH = 64;  // blocks whose masks are computed together
  std::uint64_t masks[BATCH];
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left >= 64) {
    const std::size_t blocks = left / 64 < BATCH ? left / 64 : BATCH;
    digit_masks(path_, data, blocks, masks);
    for (std::size_t k = 0; k < blocks; ++k) {
      take_block(masks[k], 64, on_run);
    }
    data += 64 * blocks;
    left -= 64 * blocks;
  }
  if (left > 0) {
    char last[64] = {};
    std::memcpy(last, data, left);
    digit_masks(path_, last, 1, masks);
    take_block(masks[0], left, on_run);
  }
}
