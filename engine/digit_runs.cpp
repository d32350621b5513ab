#include "engine/digit_runs.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

// Eight bytes at a time. XOR with '0' maps the digits, and only them, to 0 to 9; adding
// 0x76 to the low seven bits of a byte then reaches its top bit exactly for 10 and more,
// without a carry into the next byte, and a byte whose own top bit is set is no digit
// either. The eight top bits are then gathered into one byte by a multiplication whose
// partial products meet only in the top byte.
std::uint64_t portable_mask(const char* data) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGH = ONES * 0x80;
  std::uint64_t mask = 0;
  for (int word_index = 0; word_index < 8; ++word_index) {
    const char* const word_bytes = data + 8 * word_index;
    std::uint64_t bits = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::uint64_t word;
      std::memcpy(&word, word_bytes, sizeof word);
      const std::uint64_t value = word ^ (ONES * '0');
      const std::uint64_t digit_high = ~(((value & ~HIGH) + ONES * 0x76) | value) & HIGH;
      bits = ((digit_high >> 7) * 0x0102040810204080ULL) >> 56;
    } else {
      for (int i = 0; i < 8; ++i) {
        bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(word_bytes[i] - '0') < 10) << i;
      }
    }
    mask |= bits << (8 * word_index);
  }
  return mask;
}

#if defined(__SSE2__)
// Sixteen bytes at a time: shifted by 0x80 - '0', the digits become the ten smallest
// signed byte values.
std::uint64_t sse2_mask(const char* data) {
  const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - '0'));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(-128 + 10));
  std::uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i));
    const __m128i digits = _mm_cmplt_epi8(_mm_add_epi8(bytes, shift), limit);
    mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(digits))) << (16 * i);
  }
  return mask;
}
#endif

#if defined(__aarch64__) && defined(__ARM_NEON)
// Sixteen bytes at a time; each lane keeps the bit of its place within eight bytes, and
// three rounds of pairwise adds sum eight lanes into one byte of the mask.
std::uint64_t neon_mask(const char* data) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  const uint8x16_t zero = vdupq_n_u8('0');
  const uint8x16_t ten = vdupq_n_u8(10);
  static const std::uint8_t PLACE_BITS[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t place = vld1q_u8(PLACE_BITS);
  uint8x16_t lanes[4];
  for (int i = 0; i < 4; ++i) {
    const uint8x16_t digits = vcltq_u8(vsubq_u8(vld1q_u8(bytes + 16 * i), zero), ten);
    lanes[i] = vandq_u8(digits, place);
  }
  uint8x16_t sum = vpaddq_u8(vpaddq_u8(lanes[0], lanes[1]), vpaddq_u8(lanes[2], lanes[3]));
  sum = vpaddq_u8(sum, sum);
  return vgetq_lane_u64(vreinterpretq_u64_u8(sum), 0);
}
#endif

}  // namespace

const std::vector<DigitScanPath>& digit_scan_paths() {
  static const std::vector<DigitScanPath> paths = {
      DigitScanPath::PORTABLE,
#if defined(__SSE2__)
      DigitScanPath::SSE2,
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
      DigitScanPath::NEON,
#endif
  };
  return paths;
}

void digit_masks(DigitScanPath path, const char* data, std::size_t blocks, std::uint64_t* masks) {
  switch (path) {
#if defined(__SSE2__)
    case DigitScanPath::SSE2:
      for (std::size_t k = 0; k < blocks; ++k) {
        masks[k] = sse2_mask(data + 64 * k);
      }
      return;
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
    case DigitScanPath::NEON:
      for (std::size_t k = 0; k < blocks; ++k) {
        masks[k] = neon_mask(data + 64 * k);
      }
      return;
#endif
    default:
      for (std::size_t k = 0; k < blocks; ++k) {
        masks[k] = portable_mask(data + 64 * k);
      }
      return;
  }
}

KeyFilter::KeyFilter(std::size_t count) {
  // 16 to 32 bits a key (a power of two in all), at least 64 words.
  int word_count_log = 6;
  while (word_count_log < 40 && (std::uint64_t{64} << word_count_log) < 16 * static_cast<std::uint64_t>(count)) {
    ++word_count_log;
  }
  bits_.assign(std::size_t{1} << word_count_log, 0);
  shift_ = 64 - word_count_log;
}
