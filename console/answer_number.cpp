#include "console/answer_number.h"

#include <limits>

#include "console/unicode_text.h"

std::optional<std::int64_t> parse_answer_number(std::string_view answer) {
  if (find_utf8_fault(answer)) {
    return std::nullopt;
  }
  const std::string_view text = strip_whitespace(answer);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  constexpr std::uint64_t LIMIT =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  std::uint64_t magnitude = 0;  // saturates at LIMIT, which is enough to clamp either way
  bool after_digit = false;     // the last character read was a digit
  while (pos < text.size()) {
    if (text[pos] == '_') {
      if (!after_digit) {
        return std::nullopt;  // at the start or after another underscore
      }
      after_digit = false;
      ++pos;
      continue;
    }
    const auto digit = decimal_digit_value(next_code_point(text, pos));
    if (!digit) {
      return std::nullopt;
    }
    magnitude = magnitude > (LIMIT - static_cast<std::uint64_t>(*digit)) / 10
                    ? LIMIT
                    : magnitude * 10 + static_cast<std::uint64_t>(*digit);
    after_digit = true;
  }
  if (!after_digit) {
    return std::nullopt;  // no digits, or an underscore at the end
  }
  if (negative) {
    return magnitude == LIMIT ? std::numeric_limits<std::int64_t>::min()
                              : -static_cast<std::int64_t>(magnitude);
  }
  return magnitude >= LIMIT ? std::numeric_limits<std::int64_t>::max()
                            : static_cast<std::int64_t>(magnitude);
}
