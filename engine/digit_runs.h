// Maximal runs of ASCII digits in a byte string: the numbers of an item table.
#pragma once

#include <cstddef>
#include <string_view>

struct DigitRun {
  std::size_t start = 0;   // offset of the first digit
  std::size_t length = 0;  // number of digits; 0 when there is no further run
};

// The first run of ASCII digits at or after `from`, taken whole up to the next non-digit.
// `from` must not stand inside a run (0, or the end of the previous run), so that the run
// returned is maximal. A length of 0 (start at the end of `content`) means no run is left.
DigitRun next_digit_run(std::string_view content, std::size_t from);
