/*
 * Checks the digit run finder against a plain byte loop, on every scan path that
 * digit_scan_paths() lists for the build. The mask function is tested alone, one block at a time;
 * the scanner is then fed fixed and seeded random strings, whole and cut into pieces, and its runs
 * must equal the loop's in start, length and order. A last test looks at the scanner's own state
 * between pieces. Each stream has to end with finish(), since a run that touches the end is
 * reported nowhere else.
 */
#include "engine/digit_runs.h"

#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

using Runs = std::vector<std::pair<std::size_t, std::size_t>>;

// The reference: it looks at one byte at a time and knows no blocks or pieces, so their borders
// cannot affect it. "a12b3" gives {1, 2} and {4, 1}.
Runs byte_loop_runs(std::string_view content) {
  Runs runs;
  std::size_t i = 0;
  while (i < content.size()) {
    if (content[i] >= '0' && content[i] <= '9') {
      const std::size_t start = i;
      while (i < content.size() && content[i] >= '0' && content[i] <= '9') {
        ++i;
      }
      runs.emplace_back(start, i - start);
    } else {
      ++i;
    }
  }
  return runs;
}

// The runs found by `path` with the content given in pieces of the lengths in `pieces`
// (repeated), or whole when there are none.
Runs scanned_runs(std::string_view content, DigitScanPath path, const std::vector<std::size_t>& pieces = {}) {
  Runs runs;
  const auto on_run = [&](std::size_t start, std::size_t length) { runs.emplace_back(start, length); };
  DigitRunScanner scanner(path);
  std::size_t at = 0;
  for (std::size_t k = 0; at < content.size(); ++k) {
    // The lengths are used in rotation and must not all be zero, or `at` would never advance. With
    // {63, 1, 64, 65} the cuts fall at 63, 64, 128 and 193.
    const std::size_t length = pieces.empty() ? content.size() : pieces[k % pieces.size()];
    scanner.scan(content.substr(at, length), on_run);
    at += std::min(length, content.size() - at);
  }
  scanner.finish(on_run);
  return runs;
}

std::string path_name(DigitScanPath path) {
  switch (path) {
    case DigitScanPath::PORTABLE:
      return "portable";
    case DigitScanPath::SSE2:
      return "sse2";
    case DigitScanPath::NEON:
      return "neon";
  }
  return "?";
}

}  // namespace

TEST(DigitMasks, EveryByteValueAtEveryPlace) {
  for (const DigitScanPath path : digit_scan_paths()) {
    SCOPED_TRACE(path_name(path));
    for (int value = 0; value < 256; ++value) {
      // The value at every place of the 64, with all other bytes its digit-or-not opposite.
      const bool digit = value >= '0' && value <= '9';
      for (int place = 0; place < 64; ++place) {
        std::string block(64, digit ? 'x' : '5');
        block[static_cast<std::size_t>(place)] = static_cast<char>(value);
        std::uint64_t mask = 0;
        digit_masks(path, block.data(), 1, &mask);
        const std::uint64_t bit = std::uint64_t{1} << place;
        // This checks the bit order too: '5' at place 3 among 'x' bytes must give 8, and 'x' at
        // place 3 among '5' bytes must give every bit but bit 3.
        ASSERT_EQ(digit ? bit : ~bit, mask) << "byte " << value << " at " << place;
      }
    }
  }
}

TEST(DigitRunScanner, CasesAgainstTheByteLoop) {
  const std::string cases[] = {
      "",
      "7",
      "abc",
      "0123456789",
      "/0123456789:",                               // the bytes just outside the digits
      "\xb0\xb5\xb9\x10\x15\x19\xf0\x7f"s + "5",    // digits with the top bit set or cleared
      std::string(63, 'a') + "12" + std::string(70, 'b'),   // a run across the first border
      std::string(64, '1'),
      std::string(65, '1'),
      std::string(200, '9') + "x",
      std::string(127, 'a') + "1",                  // a run in the last byte of a block
      "1" + std::string(128, 'a') + "2",
      "1a2b3c4d5e6f7g8h9i0j1k2l3m4n5o6p7q8r9s0t1u2v3w4x5y6z7a8b9c0d1e2f3g4h5i",
  };
  for (const DigitScanPath path : digit_scan_paths()) {
    for (const std::string& content : cases) {
      SCOPED_TRACE(path_name(path) + ": " + content);
      EXPECT_EQ(byte_loop_runs(content), scanned_runs(content, path));
      // Pieces of one byte make every block a partial one, so a run of several digits is found
      // only through the state carried between scans.
      EXPECT_EQ(byte_loop_runs(content), scanned_runs(content, path, {1}));
      EXPECT_EQ(byte_loop_runs(content), scanned_runs(content, path, {63, 1, 64, 65}));
    }
  }
}

TEST(DigitRunScanner, RandomContentWholeAndInPieces) {
  std::mt19937_64 rng(13);
  for (const int digits_in_16 : {0, 1, 3, 8, 15, 16}) {  // sparse to all digits
    for (int round = 0; round < 20; ++round) {
      std::string content(rng() % 3000, '\0');
      for (char& c : content) {
        c = static_cast<int>(rng() % 16) < digits_in_16 ? static_cast<char>('0' + rng() % 10)
                                                         : static_cast<char>(rng() % 256);
      }
      // Every length is at least 1, so the scan goes forward, and the 64 puts a whole block
      // between pieces of other lengths.
      const std::vector<std::size_t> pieces = {1 + rng() % 100, 1 + rng() % 7, 64, 1 + rng() % 300};
      const Runs expected = byte_loop_runs(content);
      for (const DigitScanPath path : digit_scan_paths()) {
        SCOPED_TRACE(path_name(path) + " density " + std::to_string(digits_in_16) + " round " +
                     std::to_string(round));
        ASSERT_EQ(expected, scanned_runs(content, path));
        ASSERT_EQ(expected, scanned_runs(content, path, pieces));
      }
    }
  }
}

TEST(DigitRunScanner, StateBetweenPieces) {
  DigitRunScanner scanner;
  Runs runs;
  const auto on_run = [&](std::size_t start, std::size_t length) { runs.emplace_back(start, length); };
  scanner.scan("ab12", on_run);
  EXPECT_TRUE(scanner.in_run());
  EXPECT_EQ(2u, scanner.run_start());
  EXPECT_EQ(4u, scanner.scanned());
  EXPECT_TRUE(runs.empty());  // the run may go on in the next piece
  scanner.scan("34", on_run);
  EXPECT_TRUE(runs.empty());
  scanner.finish(on_run);
  // One run although it came in two pieces: its length is the 6 bytes scanned less its start at 2.
  EXPECT_EQ((Runs{{2, 4}}), runs);
  EXPECT_FALSE(scanner.in_run());
}
