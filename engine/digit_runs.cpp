#include "engine/digit_runs.h"

#include <cstdint>
#include <cstring>

namespace {

bool is_ascii_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// True when one of the eight bytes of `word` is an ASCII digit. XOR with '0' maps the
// digits, and only them, to 0..9; the subtraction then borrows into a byte's top bit only
// for a byte below 10 whose own top bit is clear (the "has a byte less than n" test).
bool word_has_digit(std::uint64_t word) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  const std::uint64_t shifted = word ^ (ONES * '0');
  return ((shifted - ONES * 10) & ~shifted & (ONES * 0x80)) != 0;
}

std::size_t next_digit(std::string_view content, std::size_t i) {
  const char* const data = content.data();
  const std::size_t n = content.size();
  // Whole words first: most bytes of an item table are not digits.
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    if (word_has_digit(word)) {
      break;
    }
    i += 8;
  }
  while (i < n && !is_ascii_digit(data[i])) {
    ++i;
  }
  return i;
}

}  // namespace

DigitRun next_digit_run(std::string_view content, std::size_t from) {
  const std::size_t start = next_digit(content, from);
  std::size_t end = start;
  while (end < content.size() && is_ascii_digit(content[end])) {
    ++end;
  }
  return DigitRun{start, end - start};
}
