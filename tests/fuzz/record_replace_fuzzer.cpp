// Fuzz target of the record file and the replacement: parse_record_file on arbitrary
// text, the format/parse round trip, and replace_blocks on arbitrary content against the
// plain scan of tests/engine_oracle.h and against the overlap rule of replacement.cpp.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/unicode_text.h"
#include "engine/complete_blocks.h"
#include "engine/record_file.h"
#include "engine/replacement.h"
#include "tests/engine_oracle.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr std::size_t MAX_RECORD_TEXT = 2048;
constexpr std::size_t MAX_NAME = 32;
constexpr std::size_t MAX_PAIRS = 6;
constexpr std::size_t MAX_SLICE_KEYS = 6;
constexpr std::size_t MAX_SLICE = 24;
constexpr std::size_t CONTEXT_LEN = BLOCK_PREFIX_LEN + BLOCK_SUFFIX_LEN;

// Where the replace map of one input comes from.
enum class MapSource : std::uint8_t {
  RECORD_TEXT,     // parse_record_file of the input's record text
  BLOCK_WINDOWS,   // windows around digit runs of the content, swapped in pairs as recorded
  CONTENT_SLICES,  // any slices of the content, other slices (maybe empty) as values
};

// True for a block with the recorded shape: 4 context bytes, a whole run of ASCII digits,
// 5 context bytes.
bool has_recorded_shape(std::string_view block) {
  if (block.size() <= CONTEXT_LEN) {
    return false;
  }
  const std::string_view digits = block.substr(BLOCK_PREFIX_LEN, block.size() - CONTEXT_LEN);
  return !oracle_is_digit(block[BLOCK_PREFIX_LEN - 1]) &&
         !oracle_is_digit(block[block.size() - BLOCK_SUFFIX_LEN]) &&
         digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// One place of the reference scan: the longest key that occurs at `start`.
struct RefPlace {
  std::size_t start = 0;
  const std::pair<std::string, std::string>* entry = nullptr;

  std::size_t end() const { return start + entry->first.size(); }
  std::size_t digits_begin() const { return start + BLOCK_PREFIX_LEN; }
  std::size_t digits_end() const { return end() - BLOCK_SUFFIX_LEN; }
  bool overlap_capable() const {
    return has_recorded_shape(entry->first) && has_recorded_shape(entry->second);
  }
};

struct RefOutcome {
  std::string out;
  std::size_t replaced = 0;
  std::size_t overlapping = 0;
};

// The bytes of a group of places with chained windows, painted by the overlap rule: each
// place's digits from its value's digits, every other byte of a window from the value of
// the place that begins last among those whose window holds it.
std::string paint_group(std::string_view content, const std::vector<RefPlace>& group) {
  const std::size_t begin = group.front().start;
  const std::size_t end = group.back().end();
  std::vector<std::string> cells(end - begin);
  std::vector<bool> is_digit_cell(end - begin, false);
  for (std::size_t x = begin; x < end; ++x) {
    cells[x - begin] = std::string(1, content[x]);
  }
  for (const RefPlace& place : group) {
    const std::string& value = place.entry->second;
    for (std::size_t x = place.start; x < place.end(); ++x) {
      const std::size_t cell = x - begin;
      if (x >= place.digits_begin() && x < place.digits_end()) {
        cells[cell] = x == place.digits_begin()
                          ? value.substr(BLOCK_PREFIX_LEN, value.size() - CONTEXT_LEN)
                          : "";
        is_digit_cell[cell] = true;
      } else if (!is_digit_cell[cell]) {
        cells[cell] = x < place.digits_begin()
                          ? std::string(1, value[x - place.start])
                          : std::string(1, value[value.size() - (place.end() - x)]);
      }
    }
  }
  std::string out;
  for (const std::string& cell : cells) {
    out += cell;
  }
  return out;
}

// The replacement by brute force: the longest key at every offset, then left to right
// each place that begins behind the last replaced window is replaced; one that begins
// inside it is replaced too when both have the recorded shape in key and value, and such
// chained places are painted together.
RefOutcome reference_replace(std::string_view content, const OracleEntries& entries) {
  std::vector<RefPlace> places;
  for (std::size_t start = 0; start < content.size(); ++start) {
    RefPlace place{start, nullptr};
    for (const auto& entry : entries) {
      if (!entry.first.empty() && content.substr(start).starts_with(entry.first) &&
          (place.entry == nullptr || entry.first.size() > place.entry->first.size())) {
        place.entry = &entry;
      }
    }
    if (place.entry != nullptr) {
      places.push_back(place);
    }
  }
  RefOutcome result;
  std::size_t copied = 0;
  std::vector<RefPlace> group;
  const auto flush = [&] {
    if (group.empty()) {
      return;
    }
    result.out.append(content.substr(copied, group.front().start - copied));
    result.out += group.size() == 1 ? group.front().entry->second : paint_group(content, group);
    result.overlapping += group.size() == 1 ? 0 : group.size();
    copied = group.back().end();
    group.clear();
  };
  for (const RefPlace& place : places) {
    if (!group.empty() && place.start < group.back().end()) {
      if (!place.overlap_capable() || !group.front().overlap_capable()) {
        continue;
      }
    } else {
      flush();
    }
    group.push_back(place);
    ++result.replaced;
  }
  flush();
  result.out.append(content.substr(copied));
  return result;
}

// The windows (4 and 5 context bytes) around the digit runs of `content` that fit.
std::vector<std::string> block_windows(std::string_view content) {
  std::vector<std::string> windows;
  std::size_t i = 0;
  while (i < content.size()) {
    if (!oracle_is_digit(content[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < content.size() && oracle_is_digit(content[end])) {
      ++end;
    }
    if (i >= BLOCK_PREFIX_LEN && end + BLOCK_SUFFIX_LEN <= content.size()) {
      windows.emplace_back(content.substr(i - BLOCK_PREFIX_LEN, end - i + CONTEXT_LEN));
    }
    i = end;
  }
  return windows;
}

ReplaceMap map_of(const OracleEntries& entries) {
  ReplaceMap map;
  for (const auto& [key, value] : entries) {
    map.assign(key, value);
  }
  return map;
}

// Numbers from the input that choose windows and slices once the content is known.
class Choices {
 public:
  explicit Choices(FuzzedDataProvider& provider) {
    for (std::uint16_t& word : words_) {
      word = provider.ConsumeIntegral<std::uint16_t>();
    }
  }
  // The next number, below `bound` (which is not 0).
  std::size_t next(std::size_t bound) { return words_[next_++ % words_.size()] % bound; }

 private:
  std::array<std::uint16_t, 16> words_{};
  std::size_t next_ = 0;
};

// Pairs of windows swapped both ways, the first assignments first, as the record step does.
OracleEntries swapped_windows(Choices& choices, const std::vector<std::string>& windows) {
  OracleEntries entries;
  if (windows.empty()) {
    return entries;
  }
  std::vector<std::pair<std::size_t, std::size_t>> pairs(1 + choices.next(MAX_PAIRS));
  for (auto& [a, b] : pairs) {
    a = choices.next(windows.size());
    b = choices.next(windows.size());
  }
  for (const auto& [a, b] : pairs) {
    oracle_assign(entries, windows[a], windows[b]);
  }
  for (const auto& [a, b] : pairs) {
    oracle_assign(entries, windows[b], windows[a]);
  }
  return entries;
}

// Slices of the content as keys, other slices (maybe empty) as their values.
OracleEntries content_slices(Choices& choices, std::string_view content) {
  OracleEntries entries;
  if (content.empty()) {
    return entries;
  }
  const std::size_t count = 1 + choices.next(MAX_SLICE_KEYS);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t from = choices.next(content.size());
    const std::string key(
        content.substr(from, 1 + choices.next(std::min(MAX_SLICE, content.size() - from))));
    const std::size_t value_from = choices.next(content.size());
    const std::string value(content.substr(value_from, choices.next(1 + MAX_SLICE)));
    oracle_assign(entries, key, value);
  }
  return entries;
}

// format_record_file then parse_record_file gives back the entries in their order.
void check_round_trip(const ReplaceMap& map, std::string_view target_name) {
  const std::string text = format_record_file(map, target_name, "2024-01-02 03:04:05");
  std::string why;
  const std::optional<ReplaceMap> read = parse_record_file(text, why);
  fuzz_check(read.has_value(), "a written record file reads back");
  fuzz_check(read->entries() == map.entries(), "a written record file gives the same map");
}

// Properties of parsing arbitrary record text: the two strict UTF-8 checks agree, no
// entry has an empty key, keys are distinct, and neither upper-case hex digits nor a
// comment and an empty line after the text change the map.
std::optional<ReplaceMap> parse_and_check(std::string_view text) {
  std::string why;
  std::optional<ReplaceMap> map = parse_record_file(text, why);
  fuzz_check(map.has_value() == !find_utf8_fault(text).has_value(),
             "refused exactly when not UTF-8");
  if (!map) {
    fuzz_check(!why.empty(), "a refusal gives its reason");
    return map;
  }
  std::vector<std::string_view> keys;
  for (std::size_t i = 0; i < map->size(); ++i) {
    fuzz_check(!map->key(i).empty(), "no entry with an empty block");
    keys.push_back(map->key(i));
  }
  std::sort(keys.begin(), keys.end());
  fuzz_check(std::adjacent_find(keys.begin(), keys.end()) == keys.end(), "one entry per block");

  std::string upper(text);
  for (char& c : upper) {
    c = c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const std::optional<ReplaceMap> from_upper = parse_record_file(upper, why);
  fuzz_check(from_upper && from_upper->entries() == map->entries(), "hex digits of either case");
  const std::optional<ReplaceMap> with_comment =
      parse_record_file(std::string(text) + "\n# 注释 00-11\n\n", why);
  fuzz_check(with_comment && with_comment->entries() == map->entries(),
             "comments and empty lines are skipped");
  return map;
}

void check_replacement(std::string_view content, const ReplaceMap& map) {
  ReplaceOutcome outcome;
  std::size_t calls = 0;
  const std::string out = replace_blocks(content, map, outcome, [&](std::size_t count) {
    ++calls;
    fuzz_check(count == calls, "progress counts each replacement once");
  });
  fuzz_check(calls == outcome.modified_count, "progress reports every replacement");
  ReplaceOutcome piece_outcome;
  const std::string piece_out = replace_blocks(content, map, piece_outcome, {}, 1 + content.size() % 13);
  fuzz_check(piece_out == out && piece_outcome.modified_count == outcome.modified_count &&
                 piece_outcome.overlapping_places == outcome.overlapping_places,
             "the same result when the content is read in small pieces");
  if (outcome.overlapping_places == 0) {
    const auto [expected, count] = oracle_replace(content, map.entries());
    fuzz_check(out == expected, "without overlaps the output equals the plain scan");
    fuzz_check(outcome.modified_count == count, "without overlaps the count equals the plain scan");
  }
  const RefOutcome reference = reference_replace(content, map.entries());
  fuzz_check(outcome.overlapping_places == reference.overlapping, "overlapping places");
  fuzz_check(outcome.modified_count == reference.replaced, "replaced places");
  fuzz_check(out == reference.out, "output follows the overlap rule");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  silence_cout();
  FuzzedDataProvider provider(data, size);
  // Numbers come from the end of the input, texts from its front: name, record text, content.
  const auto source = static_cast<MapSource>(provider.ConsumeIntegralInRange<std::uint8_t>(0, 2));
  Choices choices(provider);
  const std::string target_name = provider.ConsumeRandomLengthString(MAX_NAME);
  const std::string record_text = provider.ConsumeRandomLengthString(MAX_RECORD_TEXT);
  const std::string content = provider.ConsumeRemainingBytesAsString();

  const std::optional<ReplaceMap> parsed = parse_and_check(record_text);
  ReplaceMap map;
  switch (source) {
    case MapSource::RECORD_TEXT:
      if (parsed) {
        map = *parsed;
      }
      break;
    case MapSource::BLOCK_WINDOWS:
      map = map_of(swapped_windows(choices, block_windows(content)));
      break;
    case MapSource::CONTENT_SLICES:
      map = map_of(content_slices(choices, content));
      break;
  }
  // The record file carries the target's name in a header line: the name of a file, in
  // UTF-8 and without line breaks.
  if (!find_utf8_fault(target_name) && target_name.find_first_of("\r\n") == std::string::npos) {
    check_round_trip(map, target_name);
  }
  check_replacement(content, map);
  return 0;
}
