// Fuzz target of the complete-block search: the run index and its finds against the
// plain substring search of tests/engine_oracle.h, with context widths 0 to 6.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/messages.h"
#include "engine/complete_blocks.h"
#include "tests/engine_oracle.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr std::size_t MAX_WIDTH = 6;
constexpr std::size_t MAX_DIGIT_STRS = 4;

// How a digit string is chosen: from a run of the content (whole, part of it, or with
// "00" after it for the fallback) or as raw bytes of the input.
struct Pick {
  int kind = 0;
  std::size_t run = 0;
  std::size_t from = 0;
  std::size_t length = 0;
  std::string raw;
};

std::vector<std::string> digit_runs_of(std::string_view content) {
  std::vector<std::string> runs;
  std::string run;
  for (const char c : content) {
    if (oracle_is_digit(c)) {
      run += c;
    } else if (!run.empty()) {
      runs.push_back(run);
      run.clear();
    }
  }
  if (!run.empty()) {
    runs.push_back(run);
  }
  return runs;
}

std::string resolve(const Pick& pick, const std::vector<std::string>& runs) {
  if (pick.kind == 0 || runs.empty()) {
    return pick.raw;
  }
  const std::string& run = runs[pick.run % runs.size()];
  if (pick.kind == 1) {
    const std::size_t from = pick.from % run.size();
    return run.substr(from, 1 + pick.length % (run.size() - from));
  }
  return pick.kind == 2 ? run + "00" : run;
}

bool is_digit_text(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The searched string without its trailing "00", when the search falls back to it.
std::string fallback_text(const std::string& digits) {
  return digits.size() > 2 && digits.ends_with("00") ? digits.substr(0, digits.size() - 2)
                                                     : std::string();
}

void check_blocks(std::string_view content, const CompleteBlockIndex& index,
                  const std::string& digits, std::size_t prefix_len, std::size_t suffix_len) {
  const std::vector<BlockInfo> direct =
      find_complete_blocks_with_positions(content, digits, prefix_len, suffix_len);
  const std::vector<BlockInfo> indexed = find_complete_blocks_with_positions(index, digits);
  if (!is_digit_text(digits)) {
    fuzz_check(direct.empty() && indexed.empty(), "no blocks for text that is not digits");
    return;
  }
  const std::vector<BlockInfo> expected =
      oracle_complete_blocks(content, digits, prefix_len, suffix_len);
  fuzz_check(direct == expected, "search equals the substring search");
  fuzz_check(indexed == expected, "index equals the substring search");
}

// The fallback search, from the index and directly, against the oracle's: the same two
// lists and the same line printed.
void check_fallback(std::ostringstream& printed, std::string_view content,
                    const CompleteBlockIndex& index, const std::string& digits,
                    std::size_t prefix_len, std::size_t suffix_len) {
  OracleFallback expected;
  const std::string shorter = fallback_text(digits);
  if (is_digit_text(digits)) {
    expected.primary = oracle_complete_blocks(content, digits, prefix_len, suffix_len);
  }
  if (expected.primary.empty() && !shorter.empty()) {
    expected.printed = "      主要搜索未找到 " + digits + "，尝试二次搜索: " + shorter;
    if (is_digit_text(shorter)) {
      expected.fallback = oracle_complete_blocks(content, shorter, prefix_len, suffix_len);
    }
  }
  if (prefix_len == BLOCK_PREFIX_LEN && suffix_len == BLOCK_SUFFIX_LEN && is_digit_text(digits)) {
    const OracleFallback oracle = oracle_fallback(content, digits);
    fuzz_check(oracle.primary == expected.primary && oracle.fallback == expected.fallback &&
                   oracle.printed == expected.printed,
               "the oracle's fallback at the recorded widths");
  }
  const std::string line = expected.printed.empty()
                               ? std::string()
                               : std::string(PINK) + expected.printed + std::string(RESET) + "\n";
  for (const bool from_index : {true, false}) {
    printed.str("");
    const auto [primary, fallback] =
        from_index ? find_complete_blocks_with_fallback(index, digits)
                   : find_complete_blocks_with_fallback(content, digits, prefix_len, suffix_len);
    fuzz_check(primary == expected.primary, "primary blocks");
    fuzz_check(fallback == expected.fallback, "fallback blocks");
    fuzz_check(printed.str() == line, "fallback line");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::ostringstream& printed = capture_cout();  // the fallback line, compared and cleared
  FuzzedDataProvider provider(data, size);
  const std::size_t prefix_len = provider.ConsumeIntegralInRange<std::size_t>(0, MAX_WIDTH);
  const std::size_t suffix_len = provider.ConsumeIntegralInRange<std::size_t>(0, MAX_WIDTH);
  // The content read in pieces of this size, so that runs and windows cross them.
  const std::size_t piece_size = provider.ConsumeIntegralInRange<std::size_t>(1, 70);
  std::vector<Pick> picks(provider.ConsumeIntegralInRange<std::size_t>(1, MAX_DIGIT_STRS));
  for (Pick& pick : picks) {
    pick.kind = provider.ConsumeIntegralInRange(0, 3);
    pick.run = provider.ConsumeIntegral<std::uint8_t>();
    pick.from = provider.ConsumeIntegral<std::uint8_t>();
    pick.length = provider.ConsumeIntegral<std::uint8_t>();
    if (pick.kind == 0) {
      pick.raw = provider.ConsumeRandomLengthString(12);
    }
  }
  const std::string content = provider.ConsumeRemainingBytesAsString();

  const std::vector<std::string> runs = digit_runs_of(content);
  std::vector<std::string> digit_strs;
  for (const Pick& pick : picks) {
    digit_strs.push_back(resolve(pick, runs));
  }
  const CompleteBlockIndex index =
      index_complete_blocks(content, digit_strs, prefix_len, suffix_len, piece_size);
  for (const std::string& digits : digit_strs) {
    const std::string shorter = fallback_text(digits);
    fuzz_check(index.holds(digits) == is_digit_text(digits), "digit strings are indexed");
    fuzz_check(index.holds(shorter) == is_digit_text(shorter), "fallbacks are indexed");
    check_blocks(content, index, digits, prefix_len, suffix_len);
    // A fallback that is not itself indexed keeps its blocks while its text has none.
    const bool indexed_itself = std::find(digit_strs.begin(), digit_strs.end(), shorter) != digit_strs.end();
    if (indexed_itself || !is_digit_text(shorter) ||
        oracle_complete_blocks(content, digits, prefix_len, suffix_len).empty()) {
      check_blocks(content, index, shorter, prefix_len, suffix_len);
    }
    check_fallback(printed, content, index, digits, prefix_len, suffix_len);
  }
  // A digit string that was not indexed has no blocks in the index.
  if (!runs.empty() && !index.holds(runs.back())) {
    fuzz_check(find_complete_blocks_with_positions(index, runs.back()).empty(), "nothing for what is not indexed");
  }
  return 0;
}
