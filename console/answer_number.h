// Turning a typed menu answer into a number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The whole number typed in `answer`: surrounding whitespace, one "+" or "-", decimal
// digits of any script and single underscores between digits. Nothing when the answer
// is not such a number (an empty answer included). Values beyond the int64 range are
// clamped to its ends, which no menu accepts anyway.
std::optional<std::int64_t> parse_answer_number(std::string_view answer);
