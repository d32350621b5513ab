// The fast engine checked against the plain reference algorithms on seeded random inputs.
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/complete_blocks.h"
#include "engine/input_window.h"
#include "engine/record_file.h"
#include "engine/replacement.h"
#include "engine/target_search.h"
#include "tests/engine_oracle.h"
#include "tests/test_util.h"

namespace {

using Rng = std::mt19937_64;

// A number from 0 to n - 1. `n` must not be 0, as it is the divisor, so callers test for empty
// content or add 1 first.
std::size_t below(Rng& rng, std::size_t n) { return static_cast<std::size_t>(rng() % n); }

// Short digit runs (ids ending in 0 or 00, equal ids) between short stretches of other
// bytes, so that windows reach the ends and overlap each other.
std::string random_content(Rng& rng, std::size_t tokens) {
  static const std::string DIGITS = "01270";
  // The length is given because the literal holds a zero byte, at which a plain C string would end
  // after "ab(".
  static const std::string OTHER = std::string("ab(\0\x05\xff", 6);
  std::string content;
  for (std::size_t t = 0; t < tokens; ++t) {
    const bool digits = below(rng, 2) == 0;
    // A token has 1 to 4 digits or 1 to 7 other bytes. Neighbouring tokens of the same kind merge,
    // so a run can be longer than 4 digits.
    const std::size_t length = 1 + below(rng, digits ? 4 : 7);
    for (std::size_t i = 0; i < length; ++i) {
      content += digits ? DIGITS[below(rng, DIGITS.size())] : OTHER[below(rng, OTHER.size())];
    }
  }
  return content;
}

// A digit string worth searching in `content`: a whole run, part of a run, a run with
// "00" appended (for the fallback) or a random one.
std::string random_digits(Rng& rng, const std::string& content) {
  std::vector<std::string> runs;
  std::string run;
  // The added "x" closes a run that reaches the end of the content; without it that run would
  // never be stored.
  for (const char c : content + "x") {
    if (oracle_is_digit(c)) {
      run += c;
    } else if (!run.empty()) {
      runs.push_back(run);
      run.clear();
    }
  }
  // Of the five kinds, 0 makes a random string, 1 takes a part, 2 appends "00", and 3 and 4 both
  // give the whole run. Content without digits falls back to the random string, as there is no run
  // to pick.
  const std::size_t kind = below(rng, 5);
  if (runs.empty() || kind == 0) {
    std::string digits(1 + below(rng, 3), '0');
    for (char& c : digits) {
      c = static_cast<char>('0' + below(rng, 3));
    }
    return digits;
  }
  std::string picked = runs[below(rng, runs.size())];
  if (kind == 1) {
    const std::size_t from = below(rng, picked.size());
    // `from` is below the size, so at least one digit is left to take: from "0127" with `from` 1
    // come "1", "12" or "127".
    return picked.substr(from, 1 + below(rng, picked.size() - from));
  }
  return kind == 2 ? picked + "00" : picked;
}


// Three keys in four are cut from the content, so that they do occur in it; the others are made up
// and may be missing from it.
OracleEntries random_entries(Rng& rng, const std::string& content) {
  OracleEntries entries;
  const std::size_t count = 1 + below(rng, 5);
  for (std::size_t i = 0; i < count; ++i) {
    std::string key;
    if (!content.empty() && below(rng, 4) != 0) {
      const std::size_t from = below(rng, content.size());
      key = content.substr(from, 1 + below(rng, std::min<std::size_t>(6, content.size() - from)));
    } else {
      // One token has at least one byte, so the key is never empty.
      key = random_content(rng, 1).substr(0, 3);
    }
    // Values have 0 to 4 bytes, so replacements can shrink, grow or remove what they replace.
    const std::string value = random_content(rng, 1).substr(0, below(rng, 5));
    oracle_assign(entries, key, value);
  }
  return entries;
}

// Builds the engine's map by assigning in the order of the entries, which matters because a
// repeated key keeps its first place and takes its last value.
ReplaceMap map_of(const OracleEntries& entries) {
  ReplaceMap map;
  for (const auto& [key, value] : entries) {
    map.assign(key, value);
  }
  return map;
}

ConfigPairs random_rules(Rng& rng, const std::string& content) {
  ConfigPairs rules;
  const std::size_t count = 1 + below(rng, 4);
  for (std::size_t i = 0; i < count; ++i) {
    std::string old_val = random_digits(rng, content);
    // At least one rule in eight names the same identifier twice, the case in which the record
    // step pairs nothing.
    std::string new_val = below(rng, 8) == 0 ? old_val : random_digits(rng, content);
    for (std::string* value : {&old_val, &new_val}) {  // rules hold canonical decimal text
      // "0120" becomes "120", and "00" becomes "0" rather than an empty string.
      const std::size_t first = value->find_first_not_of('0');
      *value = first == std::string::npos ? "0" : value->substr(first);
    }
    rules.push_back({old_val, new_val});
  }
  return rules;
}

}  // namespace

// Widths run from 0 to 5 and the content may be empty, so windows of no extra bytes and windows
// cut off by either end both come up.
TEST(EngineDifferential, CompleteBlocksMatchTheSubstringSearch) {
  Rng rng(11);
  for (int round = 0; round < 4000; ++round) {
    const std::string content = random_content(rng, below(rng, 12));
    const std::size_t prefix_len = below(rng, 6);
    const std::size_t suffix_len = below(rng, 6);
    const std::vector<std::string> digit_strs = {random_digits(rng, content), random_digits(rng, content)};
    // The content read whole or in small pieces, so that runs and windows cross them.
    const std::size_t piece = below(rng, 2) == 0 ? InputWindow::PIECE_SIZE : 1 + below(rng, 9);
    // One index serves both digit strings, which may be equal or part of one another; each must
    // still get its own full result.
    const CompleteBlockIndex index = index_complete_blocks(content, digit_strs, prefix_len, suffix_len, piece);
    for (const std::string& digits : digit_strs) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " digits " << digits << " widths " << prefix_len
                                        << "/" << suffix_len << " piece " << piece);
      const auto expected = oracle_complete_blocks(content, digits, prefix_len, suffix_len);
      ASSERT_EQ(expected, find_complete_blocks_with_positions(content, digits, prefix_len, suffix_len));
      ASSERT_EQ(expected, find_complete_blocks_with_positions(index, digits));
    }
  }
}

TEST(EngineDifferential, FallbackMatchesTheReference) {
  Rng rng(12);
  for (int round = 0; round < 2000; ++round) {
    const std::string content = random_content(rng, below(rng, 12));
    // The extra "00" comes on top of what random_digits may have added, so a string can end in
    // four added zeros.
    const std::string digits = random_digits(rng, content) + (below(rng, 2) == 0 ? "00" : "");
    SCOPED_TRACE(::testing::Message() << "round " << round << " digits " << digits);
    const OracleFallback expected = oracle_fallback(content, digits);
    // The capture stands before the index and the search, so whatever either prints is compared
    // with the reference's message, and silence is expected when that is empty.
    CoutCapture capture;
    const CompleteBlockIndex index = index_complete_blocks(content, {digits});
    const auto [primary, fallback] = find_complete_blocks_with_fallback(index, digits);
    ASSERT_EQ(expected.primary, primary);
    ASSERT_EQ(expected.fallback, fallback);
    ASSERT_EQ(expected.printed.empty() ? "" : pink_line(expected.printed), capture.text());
  }
}

TEST(EngineDifferential, ReplaceBlocksMatchesTheScanWithoutOverlaps) {
  Rng rng(13);
  int compared = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::string content = random_content(rng, below(rng, 14));
    const OracleEntries entries = random_entries(rng, content);
    SCOPED_TRACE(::testing::Message() << "round " << round);
    ReplaceOutcome outcome;
    const std::string out = replace_blocks(content, map_of(entries), outcome);
    // Read in small pieces, so that places and their groups cross them: the same result.
    for (const std::size_t piece : {1, 2, 3, 7, 16}) {
      ReplaceOutcome piece_outcome;
      // A piece of one byte puts a border inside every key longer than that, so output and both
      // counts must not depend on where the reads are cut.
      ASSERT_EQ(out, replace_blocks(content, map_of(entries), piece_outcome, {}, piece)) << "piece " << piece;
      ASSERT_EQ(outcome.modified_count, piece_outcome.modified_count);
      ASSERT_EQ(outcome.overlapping_places, piece_outcome.overlapping_places);
    }
    // The reference scan is compared only where no places overlap. Rounds with overlaps still
    // check that all piece sizes agree.
    if (outcome.overlapping_places == 0) {
      ASSERT_EQ(oracle_replace(content, entries), std::make_pair(out, outcome.modified_count));
      ++compared;
    }
  }
  // Guards against a test that passes by skipping: more than 3500 of the 4000 rounds must have
  // reached the comparison with the reference.
  EXPECT_GT(compared, 3500);
}

// Follows a swap through files: the rules are recorded, the record is read back and compared, and
// then it is applied to the target. The same map is also applied in memory by two other routes,
// which must give the same bytes and counts.
TEST(EngineDifferential, RecordedSwapsMatchTheReference) {
  Rng rng(14);
  ScopedTempDir dir;
  int overlapping = 0;
  for (int round = 0; round < 600; ++round) {
    const std::string content = random_content(rng, 4 + below(rng, 14));
    const ConfigPairs rules = random_rules(rng, content);
    SCOPED_TRACE(::testing::Message() << "round " << round);
    write_file(dir / "t", content);
    CoutCapture quiet;
    const std::size_t count = record_all_matches_to_file(dir / "t", rules, dir / "r.txt");
    const OracleEntries expected_map = oracle_replace_map(content, rules);
    std::string why;
    const auto recorded = parse_record_file(read_file(dir / "r.txt"), why);
    ASSERT_TRUE(recorded.has_value());
    // The comparison includes the order of the entries, so the record file has to keep the order
    // in which the pairs were assigned.
    ASSERT_EQ(expected_map, recorded->entries());
    ASSERT_EQ(expected_map.size(), count);
    if (count == 0) {
      continue;
    }
    // A block that never occurs and lacks the recorded shape makes the lookup take its
    // general path; the result must not change.
    OracleEntries with_plain_block = expected_map;
    // Neither byte is among those random_content uses, so this key cannot match and the expected
    // output stays the same.
    with_plain_block.emplace_back("\x01\x02", "x");
    ReplaceOutcome general_outcome;
    const std::string general_out =
        replace_blocks(content, map_of(with_plain_block), general_outcome, {}, 1 + below(rng, 9));

    // This rewrites the target in place, so the result is read back from the file, while the
    // in-memory runs use the untouched `content`.
    const ReplaceOutcome outcome = replace_using_record_file(dir / "t", dir / "r.txt");
    const std::string out = read_file(dir / "t");
    ASSERT_EQ(general_out, out);
    ReplaceOutcome piece_outcome;  // the recorded blocks' own path, in small pieces
    ASSERT_EQ(out, replace_blocks(content, map_of(expected_map), piece_outcome, {}, 1 + below(rng, 9)));
    ASSERT_EQ(outcome.modified_count, piece_outcome.modified_count);
    ASSERT_EQ(general_outcome.modified_count, outcome.modified_count);
    ASSERT_EQ(general_outcome.overlapping_places, outcome.overlapping_places);
    // Without overlaps the simple scan is the reference; with them the painted one decides what
    // the output must be.
    if (outcome.overlapping_places == 0) {
      ASSERT_EQ(oracle_replace(content, expected_map), std::make_pair(out, outcome.modified_count));
    } else {
      ++overlapping;
      ASSERT_EQ(oracle_painted_replace(content, expected_map), std::make_pair(out, outcome.modified_count));
    }
  }
  EXPECT_GT(overlapping, 20);  // the inputs do reach the overlap rule
}

TEST(EngineDifferential, FileContainsBytesMatchesFind) {
  Rng rng(15);
  ScopedTempDir dir;
  for (int round = 0; round < 1500; ++round) {
    std::string content(below(rng, 40), 'a');
    for (char& c : content) {
      // Index 2 is the zero byte written in the literal, so contents and patterns hold zeros and a
      // search that stopped at one would fail. Three byte values make partial matches frequent.
      c = "ab\0"[below(rng, 3)];
    }
    // The pattern has 0 to 4 bytes. The empty one is expected to be found, even in an empty file,
    // because find() returns 0 for it.
    std::string pattern(below(rng, 5), 'a');
    for (char& c : pattern) {
      c = "ab\0"[below(rng, 3)];
    }
    write_file(dir / "f", content);
    // Chunks of 1 to 9 bytes can be shorter than the pattern, so a match may be spread over
    // several reads.
    const std::size_t chunk = 1 + below(rng, 9);
    SCOPED_TRACE(::testing::Message() << "round " << round << " chunk " << chunk);
    ASSERT_EQ(std::optional<bool>(content.find(pattern) != std::string::npos), file_contains_bytes(dir / "f", pattern, chunk));
  }
}

TEST(EngineDifferential, SearchMatchesTheReferenceWalk) {
  namespace fs = std::filesystem;
  Rng rng(16);
  const std::string pattern = "/Game/CSV/Item";
  for (int round = 0; round < 20; ++round) {
    ScopedTempDir dir;
    std::vector<std::string> folders = {dir.path()};
    for (int i = 0; i < 60; ++i) {
      const std::string parent = folders[below(rng, folders.size())];
      // The counter makes each name unique, so no entry collides with an earlier one.
      const std::string name = parent + "/n" + std::to_string(i);
      switch (below(rng, 6)) {
        case 0:
          fs::create_directory(name);
          folders.push_back(name);
          break;
        case 1:
          // The link points to a folder that already exists, possibly one that contains it, so a
          // walk that followed links could go round in a loop.
          fs::create_symlink(folders[below(rng, folders.size())], name);
          break;
        default: {
          std::string bytes(below(rng, 3000), 'x');
          if (below(rng, 2) == 0 && bytes.size() >= pattern.size()) {
            // Replacing as many bytes as the pattern has keeps the file's size. The start may be
            // as late as size - pattern.size(), which puts the pattern at the very end.
            bytes.replace(below(rng, bytes.size() - pattern.size() + 1), pattern.size(), pattern);
          }
          write_file(name, bytes);
        }
      }
    }
    SCOPED_TRACE(round);
    // The root is given with and without a trailing slash, as the paths reported are compared as
    // text.
    for (const std::string& root : {dir.path(), dir.path() + "/"}) {
      std::vector<MatchedFile> expected;
      oracle_search_folder(root, root, pattern, 1.5, expected);
      const auto found = search_files_with_content_and_size(root, pattern, 1.5);
      // The sizes must agree before the loop, which indexes both lists. Comparing by index also
      // requires the same order of files.
      ASSERT_EQ(expected.size(), found.size());
      for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(expected[i].file_path, found[i].file_path);
        EXPECT_EQ(expected[i].file_size_kb, found[i].file_size_kb);
      }
    }
  }
}
