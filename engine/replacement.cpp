#include "engine/replacement.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

#include "console/errors.h"
#include "console/messages.h"
#include "console/progress_bar.h"
#include "engine/complete_blocks.h"
#include "engine/input_window.h"
#include "workspace/file_io.h"
#include "workspace/stream_digest.h"

// The rewrite finds every place where a recorded block occurs in the input (at each
// offset the longest block), then walks the places left to right: a place that begins
// behind the end of the last replaced one is replaced by its value, and the input between
// places is copied. Without overlapping places this is exactly the single scan that tries
// the blocks, longest first, at every offset and resumes behind each replacement.
//
// Overlapping places. Two identifiers less than a window apart give places whose windows
// share bytes: the length field in front of the second identifier is also the tail of the
// first one's context, or the first one's context even holds the second one's digits.
// The plain scan replaces the first place only, leaves the second unchanged and may write
// copied context over its digits. Rule used here instead, for places whose block and
// value both have the recorded shape (4 context bytes, a whole digit run, 5 context
// bytes), which is every place of a record file that the tool writes:
//   - every such place is replaced, also when it begins inside an earlier one's window;
//   - the digits of each place become its value's digits, and no other place writes
//     over them (digit runs of different places never share a byte);
//   - a context byte shared by several windows comes from the latest of them (the place
//     that begins last), from the matching byte of that place's value context. So the
//     length field in front of an identifier is the one of its own replacement.
// Where a place shares bytes with a block that lacks the shape, the plain scan's rule
// stands: the first place wins and the later one is left as it is. The places of a
// group of chained overlapping windows are counted in ReplaceOutcome::overlapping_places.

namespace {

constexpr std::string_view FAILURE_PREFIX = "使用记录文件替换失败: ";
constexpr std::size_t BLOCK_CONTEXT_LEN = BLOCK_PREFIX_LEN + BLOCK_SUFFIX_LEN;

// True for context bytes around a whole run of ASCII digits that fills the middle.
bool has_block_shape(std::string_view block) {
  if (block.size() <= BLOCK_CONTEXT_LEN) {
    return false;
  }
  const std::size_t digits_end = block.size() - BLOCK_SUFFIX_LEN;
  if (is_digit_byte(static_cast<unsigned char>(block[BLOCK_PREFIX_LEN - 1])) ||
      is_digit_byte(static_cast<unsigned char>(block[digits_end]))) {
    return false;
  }
  for (std::size_t k = BLOCK_PREFIX_LEN; k < digits_end; ++k) {
    if (!is_digit_byte(static_cast<unsigned char>(block[k]))) {
      return false;
    }
  }
  return true;
}

// A block of the map where it occurs in the input.
struct Place {
  std::size_t start = 0;
  std::size_t length = 0;         // of the block
  std::string_view value;         // what replaces it
  bool overlap_capable = false;   // block and value have the block shape: the overlap rule applies

  std::size_t end() const { return start + length; }
};

// Writes a group of places with chained overlapping windows, by the rule at the top of
// this file: digits from each place's own value, every other byte from the value of the
// latest place whose window holds it.
void write_overlapping_group(ByteSink& out, const std::vector<Place>& group) {
  std::string bytes;
  const std::size_t group_end = group.back().end();  // windows grow with their start here
  std::size_t x = group.front().start;
  while (x < group_end) {
    const Place* digits_place = nullptr;
    for (const Place& place : group) {
      if (place.start + BLOCK_PREFIX_LEN <= x && x < place.end() - BLOCK_SUFFIX_LEN) {
        digits_place = &place;
        break;
      }
    }
    if (digits_place != nullptr) {
      const std::string_view value = digits_place->value;
      bytes += value.substr(BLOCK_PREFIX_LEN, value.size() - BLOCK_CONTEXT_LEN);
      x = digits_place->end() - BLOCK_SUFFIX_LEN;
      continue;
    }
    const Place* owner = nullptr;
    for (auto it = group.rbegin(); it != group.rend() && owner == nullptr; ++it) {
      if (it->start <= x && x < it->end()) {
        owner = &*it;
      }
    }
    const std::string_view value = owner->value;
    bytes += x < owner->start + BLOCK_PREFIX_LEN ? value[x - owner->start] : value[value.size() - (owner->end() - x)];
    ++x;
  }
  out.append(bytes);
}

// Writes the output as the places come, in order of start: the input between places,
// and for each group of replaced places whose windows chain together, its replacement.
class PlaceWriter {
 public:
  PlaceWriter(const InputWindow& input, ByteSink& out, ReplaceOutcome& outcome,
              const std::function<void(std::size_t)>& on_replaced)
      : input_(input), out_(out), outcome_(outcome), on_replaced_(on_replaced) {}

  // The next place found at or after the start of the last one.
  void take(const Place& place) {
    if (!group_.empty() && place.start < group_.back().end()) {
      // Inside the window of the last replaced place: only the overlap rule takes it.
      if (!place.overlap_capable || !group_.front().overlap_capable) {
        return;
      }
    } else {
      write_group();
      copy_input(place.start);
    }
    group_.push_back(place);
    ++outcome_.modified_count;
    if (place.value != input_.bytes(place.start, place.end())) {
      ++outcome_.changed_count;
    }
    if (on_replaced_) {
      on_replaced_(outcome_.modified_count);
    }
  }

  // No later place begins before `offset`: writes what is decided up to there. Returns
  // the offset from which the input is still needed.
  std::size_t settle(std::size_t offset) {
    if (!group_.empty() && group_.back().end() <= offset) {
      write_group();
    }
    if (!group_.empty()) {
      return group_.back().end();
    }
    copy_input(offset);
    return offset;
  }

 private:
  void copy_input(std::size_t to) {
    out_.append(input_.bytes(written_, to));
    written_ = to;
  }

  void write_group() {
    if (group_.empty()) {
      return;
    }
    if (group_.size() == 1) {
      out_.append(group_.front().value);
    } else {
      write_overlapping_group(out_, group_);
      outcome_.overlapping_places += group_.size();
    }
    written_ = group_.back().end();
    group_.clear();
  }

  const InputWindow& input_;
  ByteSink& out_;
  ReplaceOutcome& outcome_;
  const std::function<void(std::size_t)>& on_replaced_;
  std::size_t written_ = 0;   // input consumed so far
  std::vector<Place> group_;  // replaced places whose windows chain together, not yet written
};

// The entries of a map whose keys all have the block shape, by a key of their digits and
// of the context in front of them: a number that only shares a block's digits is refused
// at the filter.
class ShapedKeys {
 public:
  explicit ShapedKeys(const ReplaceMap& map) : map_(map), filter_(map.size()) {
    std::size_t slot_count = 16;
    while (slot_count < 2 * map.size()) {
      slot_count *= 2;
    }
    slots_.assign(slot_count, Slot{});
    for (std::size_t entry = 0; entry < map.size(); ++entry) {
      const std::string_view key = map.key(entry);
      if (key.empty()) {
        continue;  // would match everywhere and consume nothing
      }
      const std::size_t digits = key.size() - BLOCK_CONTEXT_LEN;
      const std::uint64_t window_key =
          window_key_of(digit_key(key.substr(BLOCK_PREFIX_LEN, digits)), key.data());
      const std::uint64_t hash = digit_key_hash(window_key);
      std::size_t slot = hash & (slots_.size() - 1);
      while (slots_[slot].entry != FREE) {
        slot = (slot + 1) & (slots_.size() - 1);
      }
      slots_[slot] = Slot{check_of(hash), static_cast<std::uint32_t>(entry)};
      filter_.add(window_key);
      min_digits_ = std::min(min_digits_, digits);
      max_digits_ = std::max(max_digits_, digits);
    }
  }

  // The fewest and the most digits of a key (SIZE_MAX and 0 when there is no key).
  std::size_t min_digits() const { return min_digits_; }
  std::size_t max_digits() const { return max_digits_; }

  // The digits' key mixed with the context bytes in front of them, at `window`.
  static std::uint64_t window_key_of(std::uint64_t digits_key, const char* window) {
    std::uint32_t prefix;
    static_assert(BLOCK_PREFIX_LEN == sizeof prefix);
    std::memcpy(&prefix, window, sizeof prefix);
    return digits_key ^ (prefix * 0xC2B2AE3D27D4EB4FULL);
  }

  // False when no key has this window_key_of; true for the keys' own and a few strays.
  bool may_hold(std::uint64_t window_key) const { return filter_.may_hold(window_key); }

  // Asks for the first slot that find() looks at for `window_key`, ahead of time.
  void prefetch(std::uint64_t window_key) const {
    __builtin_prefetch(&slots_[digit_key_hash(window_key) & (slots_.size() - 1)]);
  }

  // The place of the key whose bytes are `window`, which starts at `start` and whose
  // window_key_of is `window_key`; nothing when no key has those bytes.
  std::optional<Place> find(std::uint64_t window_key, std::size_t start, std::string_view window) const {
    const std::uint64_t hash = digit_key_hash(window_key);
    for (std::size_t slot = hash & (slots_.size() - 1); slots_[slot].entry != FREE;
         slot = (slot + 1) & (slots_.size() - 1)) {
      const Slot& found = slots_[slot];
      if (found.check == check_of(hash) && map_.key(found.entry) == window) {
        const std::string_view value = map_.value(found.entry);
        return Place{start, window.size(), value, has_block_shape(value)};
      }
    }
    return std::nullopt;
  }

 private:
  static constexpr std::uint32_t FREE = 0xFFFFFFFF;

  // Bits of a hash that the slot it chooses does not depend on, for a slot count below 2^32.
  static std::uint32_t check_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

  struct Slot {
    std::uint32_t check = 0;  // check_of the hash of the entry's window key
    std::uint32_t entry = FREE;
  };

  const ReplaceMap& map_;
  KeyFilter filter_;
  std::vector<Slot> slots_;
  std::size_t min_digits_ = SIZE_MAX;
  std::size_t max_digits_ = 0;
};

// Places of a map whose keys all have the block shape. Such a key's digits are a whole
// run in the content wherever it occurs, so only windows around digit runs need a look.
void replace_shaped_places(InputWindow& input, const ReplaceMap& map, PlaceWriter& writer) {
  const ShapedKeys shaped(map);
  // A batch of windows in three sweeps: the filter, which refuses almost all; a prefetch
  // of the slot of each window it lets through, so that their cache misses overlap; the
  // lookups, in order.
  const auto on_windows = [&](const DigitWindow* windows, std::size_t count) {
    std::uint64_t window_keys[DIGIT_WINDOW_BATCH];
    std::uint32_t through[DIGIT_WINDOW_BATCH];
    std::size_t passed = 0;
    for (std::size_t i = 0; i < std::min(count, DIGIT_WINDOW_BATCH); ++i) {
      const std::size_t start = windows[i].start - BLOCK_PREFIX_LEN;
      window_keys[passed] = ShapedKeys::window_key_of(input.digit_key(windows[i].start, windows[i].length),
                                                      input.bytes(start, start + BLOCK_PREFIX_LEN).data());
      through[passed] = static_cast<std::uint32_t>(i);
      passed += shaped.may_hold(window_keys[passed]) ? 1 : 0;
    }
    for (std::size_t k = 0; k < passed; ++k) {
      shaped.prefetch(window_keys[k]);
    }
    for (std::size_t k = 0; k < passed; ++k) {
      const DigitWindow& window = windows[through[k]];
      const std::size_t start = window.start - BLOCK_PREFIX_LEN;
      const std::optional<Place> place =
          shaped.find(window_keys[k], start, input.bytes(start, window.start + window.length + BLOCK_SUFFIX_LEN));
      if (place) {
        writer.take(*place);
      }
    }
  };
  scan_digit_windows(input, BLOCK_PREFIX_LEN, BLOCK_SUFFIX_LEN, shaped.min_digits(), shaped.max_digits(), on_windows,
                     [&](std::size_t offset) { return writer.settle(offset); });
}

// Places of any non-empty keys. A bitmap of hashed leading bytes (up to 8) rules out
// almost every offset with one probe; the survivors try the keys that share those
// bytes, longest first.
void replace_any_places(InputWindow& input, const ReplaceMap& map, PlaceWriter& writer) {
  struct Key {
    std::string_view bytes;
    std::string_view value;
    bool overlap_capable = false;  // both have the block shape
  };
  std::vector<Key> keys;
  keys.reserve(map.size());
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (!map.key(i).empty()) {  // an empty key would match everywhere and consume nothing
      keys.push_back(Key{map.key(i), map.value(i), has_block_shape(map.key(i)) && has_block_shape(map.value(i))});
    }
  }
  std::size_t lead = 8;
  std::size_t longest = 0;
  for (const Key& key : keys) {
    lead = std::min(lead, key.bytes.size());
    longest = std::max(longest, key.bytes.size());
  }
  std::uint64_t mask = 0;
  std::memset(&mask, 0xFF, lead);  // the first `lead` bytes in memory order, on any byte order
  const auto load = [&](const char* at, std::size_t available) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, std::min<std::size_t>(8, available));
    return word & mask;
  };
  constexpr int BITMAP_BITS = 21;
  const auto slot = [](std::uint64_t word) { return (word * 0x9E3779B97F4A7C15ULL) >> (64 - BITMAP_BITS); };
  std::vector<std::uint64_t> bitmap(std::size_t{1} << (BITMAP_BITS - 6), 0);
  std::unordered_map<std::uint64_t, std::vector<const Key*>> groups;
  for (const Key& key : keys) {
    const std::uint64_t word = load(key.bytes.data(), key.bytes.size());
    bitmap[slot(word) >> 6] |= std::uint64_t{1} << (slot(word) & 63);
    groups[word].push_back(&key);
  }
  for (auto& [word, group] : groups) {
    std::stable_sort(group.begin(), group.end(),
                     [](const Key* a, const Key* b) { return a->bytes.size() > b->bytes.size(); });
  }
  std::size_t i = 0;
  std::size_t keep_from = 0;
  for (;;) {
    const bool more = input.read_more(keep_from);
    const std::size_t end = input.end();
    // Before the end, an offset is tried once every key fits in what is held after it.
    const std::size_t limit = more ? (end >= longest ? end - longest + 1 : 0) : (end >= lead ? end - lead + 1 : 0);
    for (; i < limit; ++i) {
      const std::string_view ahead = input.bytes(i, end);
      const std::uint64_t word = load(ahead.data(), ahead.size());
      const std::uint64_t bit = slot(word);
      if ((bitmap[bit >> 6] & (std::uint64_t{1} << (bit & 63))) == 0) {
        continue;
      }
      const auto group = groups.find(word);
      if (group == groups.end()) {
        continue;
      }
      for (const Key* key : group->second) {
        if (ahead.starts_with(key->bytes)) {
          writer.take(Place{i, key->bytes.size(), key->value, key->overlap_capable});
          break;
        }
      }
    }
    if (!more) {
      writer.settle(end);
      return;
    }
    keep_from = std::min(i, writer.settle(i));
  }
}

// Passes the bytes on to one or two sinks and takes their size and digest on the way.
class DigestingTee : public ByteSink {
 public:
  DigestingTee(ByteSink& first, ByteSink* second) : first_(first), second_(second) {}

  void append(std::string_view bytes) override {
    first_.append(bytes);
    if (second_ != nullptr) {
      second_->append(bytes);
    }
    digest_.add(bytes);
    size_ += bytes.size();
  }

  FileDigest result() const { return {size_, digest_.value()}; }

 private:
  ByteSink& first_;
  ByteSink* second_;
  StreamDigest digest_;
  std::uint64_t size_ = 0;
};

ReplaceOutcome report_replace_failure(std::string_view kind, std::string_view description, const CallSite& where) {
  print_error(std::string(FAILURE_PREFIX) + std::string(description));
  end_open_line();  // at a terminal the bar stays below the error line: the report goes under it
  report_failure(std::cerr, kind, description, where);
  return ReplaceOutcome{.failed = true, .written = {}};
}

}  // namespace

void replace_blocks(InputWindow& input, const ReplaceMap& map, ByteSink& out, ReplaceOutcome& outcome,
                    const std::function<void(std::size_t)>& on_replaced) {
  bool all_shaped = true;
  for (std::size_t i = 0; i < map.size() && all_shaped; ++i) {
    all_shaped = map.key(i).empty() || has_block_shape(map.key(i));
  }
  PlaceWriter writer(input, out, outcome, on_replaced);
  if (all_shaped) {
    replace_shaped_places(input, map, writer);
  } else {
    replace_any_places(input, map, writer);
  }
}

std::string replace_blocks(std::string_view content, const ReplaceMap& map, ReplaceOutcome& outcome,
                           const std::function<void(std::size_t)>& on_replaced, std::size_t piece_size) {
  InputWindow input(read_from(content, piece_size));
  StringSink out;
  replace_blocks(input, map, out, outcome, on_replaced);
  return std::move(out.text);
}

ReplaceOutcome replace_using_record_file(const std::string& file_path, const std::string& record_file,
                                         const std::string& also_to, Durability durability) {
  try {
    std::string why;
    InputFile target(file_path, why);
    if (!target.is_open()) {
      return report_replace_failure("OSError", why, CallSite::current());
    }
    InputFile record(record_file, why);
    if (!record.is_open()) {
      return report_replace_failure("OSError", why, CallSite::current());
    }
    std::optional<ReplaceMap> replace_map;
    try {
      InputWindow record_input(read_from(record));
      replace_map = parse_record_file(record_input, record.size_hint(), why);
    } catch (const ReadFailure& failure) {
      return report_replace_failure("OSError", failure.what(), CallSite::current());
    }
    if (!replace_map) {
      return report_replace_failure("UnicodeDecodeError", why, CallSite::current());
    }
    if (replace_map->empty()) {
      print_pink("  记录文件中没有有效的替换映射");
      return ReplaceOutcome{};
    }
    const std::size_t entries = replace_map->size();
    print_pink("  从记录文件加载了 " + std::to_string(entries) + " 个替换映射");
    RomanticProgressBar bar({.total = static_cast<long long>(entries),
                             .prefix = "替换进度",
                             .suffix = "完成",
                             .fill = "💝",
                             .empty = "○"});
    bar.start();
    ReplaceOutcome outcome;
    // The target is read once, and the result goes straight into the temporary that
    // takes its place (and into the one of `also_to`, which takes its place first).
    const auto rewrite = [&](ByteSink& out, ByteSink* also_out, std::string& fill_why) {
      InputWindow input(read_from(target));
      DigestingTee tee(out, also_out);
      try {
        replace_blocks(input, *replace_map, tee, outcome, [&](std::size_t count) {
          if (count % 10 == 0) {
            bar.update(static_cast<long long>(std::min(count, entries)));
          }
        });
      } catch (const ReadFailure& failure) {
        fill_why = failure.what();
        return false;
      }
      bar.finish();
      outcome.written = tee.result();
      return true;
    };
    const auto fill = [&](ByteSink& out, std::string& fill_why) {
      if (also_to.empty()) {
        return rewrite(out, nullptr, fill_why);
      }
      return write_file_streamed(
          also_to, [&](ByteSink& also_out, std::string& also_why) { return rewrite(out, &also_out, also_why); },
          fill_why);
    };
    // Scratch copies are written once: `also_to` becomes a second name of the new file
    // where the storage allows it.
    const bool written = durability == Durability::WHOLE
                             ? write_scratch_file_streamed(
                                   file_path, also_to,
                                   [&](ByteSink& out, std::string& fill_why) { return rewrite(out, nullptr, fill_why); },
                                   why)
                             : write_file_streamed(file_path, fill, why);
    if (!written) {
      return report_replace_failure("OSError", why, CallSite::current());
    }
    print_success("  使用记录文件替换完成: 总共替换 " + std::to_string(outcome.modified_count) + " 个完整块");
    return outcome;
  } catch (const UnhandledError&) {
    throw;
  } catch (const std::bad_alloc&) {
    return report_replace_failure("MemoryError", "内存不足", CallSite::current());
  } catch (const std::exception& error) {
    return report_replace_failure("RuntimeError", error.what(), CallSite::current());
  }
}
