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
#include "engine/digit_runs.h"
#include "engine/verified_write.h"
#include "workspace/file_io.h"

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

struct Key {
  std::string_view bytes;
  std::string_view value;
  bool shaped = false;         // `bytes` has the block shape
  bool overlap_capable = false;  // and so has `value`: the overlap rule applies
};

struct Place {
  std::size_t start = 0;
  const Key* key = nullptr;

  std::size_t end() const { return start + key->bytes.size(); }
};

// Places of keys that all have the block shape. Such a key's digits are a whole run in
// the content wherever it occurs, so only windows around digit runs need a look.
std::vector<Place> find_shaped_places(std::string_view content, const std::vector<Key>& keys) {
  std::unordered_map<std::string_view, const Key*> by_bytes;
  std::vector<bool> digit_lengths;
  for (const Key& key : keys) {
    by_bytes.emplace(key.bytes, &key);
    const std::size_t digits = key.bytes.size() - BLOCK_CONTEXT_LEN;
    if (digit_lengths.size() <= digits) {
      digit_lengths.resize(digits + 1, false);
    }
    digit_lengths[digits] = true;
  }
  std::vector<Place> places;
  const std::size_t n = content.size();
  for_each_digit_run(content, [&](std::size_t run_start, std::size_t length) {
    if (length >= digit_lengths.size() || !digit_lengths[length] || run_start < BLOCK_PREFIX_LEN ||
        BLOCK_SUFFIX_LEN > n - (run_start + length)) {
      return;
    }
    const std::size_t start = run_start - BLOCK_PREFIX_LEN;
    const auto found = by_bytes.find(content.substr(start, length + BLOCK_CONTEXT_LEN));
    if (found != by_bytes.end()) {
      places.push_back(Place{start, found->second});
    }
  });
  return places;
}

// Places of any non-empty keys. A bitmap of hashed leading bytes (up to 8) rules out
// almost every offset with one probe; the survivors try the keys that share those
// bytes, longest first.
std::vector<Place> find_any_places(std::string_view content, const std::vector<Key>& keys) {
  std::size_t lead = 8;
  for (const Key& key : keys) {
    lead = std::min(lead, key.bytes.size());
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
  std::vector<Place> places;
  const std::size_t n = content.size();
  for (std::size_t i = 0; i + lead <= n; ++i) {
    const std::uint64_t word = load(content.data() + i, n - i);
    const std::uint64_t bit = slot(word);
    if ((bitmap[bit >> 6] & (std::uint64_t{1} << (bit & 63))) == 0) {
      continue;
    }
    const auto group = groups.find(word);
    if (group == groups.end()) {
      continue;
    }
    for (const Key* key : group->second) {
      if (key->bytes.size() <= n - i && content.compare(i, key->bytes.size(), key->bytes) == 0) {
        places.push_back(Place{i, key});
        break;
      }
    }
  }
  return places;
}

// Writes the bytes of a group of places with chained overlapping windows, by the rule
// at the top of this file: digits from each place's own value, every other byte from the
// value of the latest place whose window holds it.
void write_overlapping_group(std::string& out, const std::vector<Place>& group) {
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
      const std::string_view value = digits_place->key->value;
      out += value.substr(BLOCK_PREFIX_LEN, value.size() - BLOCK_CONTEXT_LEN);
      x = digits_place->end() - BLOCK_SUFFIX_LEN;
      continue;
    }
    const Place* owner = nullptr;
    for (auto it = group.rbegin(); it != group.rend() && owner == nullptr; ++it) {
      if (it->start <= x && x < it->end()) {
        owner = &*it;
      }
    }
    const std::string_view value = owner->key->value;
    out += x < owner->start + BLOCK_PREFIX_LEN ? value[x - owner->start] : value[value.size() - (owner->end() - x)];
    ++x;
  }
}

ReplaceOutcome report_replace_failure(std::string_view kind, std::string_view description, const CallSite& where) {
  print_error(std::string(FAILURE_PREFIX) + std::string(description));
  report_failure(std::cerr, kind, description, where);
  return ReplaceOutcome{};
}

}  // namespace

std::string replace_blocks(std::string_view content, const ReplaceMap& map, ReplaceOutcome& outcome,
                           const std::function<void(std::size_t)>& on_replaced) {
  std::vector<Key> keys;
  bool all_shaped = true;
  for (const auto& [old_block, new_block] : map.entries()) {
    if (old_block.empty()) {
      continue;  // would match everywhere and consume nothing
    }
    const bool shaped = has_block_shape(old_block);
    keys.push_back(Key{old_block, new_block, shaped, shaped && has_block_shape(new_block)});
    all_shaped = all_shaped && shaped;
  }
  const std::vector<Place> places = keys.empty()       ? std::vector<Place>{}
                                    : all_shaped ? find_shaped_places(content, keys)
                                                 : find_any_places(content, keys);

  std::string out;
  out.reserve(content.size());
  std::size_t written = 0;     // input consumed so far
  std::vector<Place> group;    // replaced places whose windows chain together, not yet written
  const auto write_group = [&] {
    if (group.empty()) {
      return;
    }
    out.append(content.substr(written, group.front().start - written));
    if (group.size() == 1) {
      out += group.front().key->value;
    } else {
      write_overlapping_group(out, group);
      outcome.overlapping_places += group.size();
    }
    written = group.back().end();
    group.clear();
  };
  for (const Place& place : places) {
    if (!group.empty() && place.start < group.back().end()) {
      // Inside the window of the last replaced place: only the overlap rule takes it.
      if (!place.key->overlap_capable || !group.front().key->overlap_capable) {
        continue;
      }
    } else {
      write_group();
    }
    group.push_back(place);
    ++outcome.modified_count;
    if (on_replaced) {
      on_replaced(outcome.modified_count);
    }
  }
  write_group();
  out.append(content.substr(written));
  return out;
}

ReplaceOutcome replace_using_record_file(const std::string& file_path, const std::string& record_file) {
  try {
    std::string why;
    std::optional<std::string> content = read_file_bytes(file_path, why);
    if (!content) {
      return report_replace_failure("OSError", why, CallSite::current());
    }
    const std::optional<std::string> record_text = read_file_bytes(record_file, why);
    if (!record_text) {
      return report_replace_failure("OSError", why, CallSite::current());
    }
    const std::optional<ReplaceMap> replace_map = parse_record_file(*record_text, why);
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
    const std::string new_content = replace_blocks(*content, *replace_map, outcome, [&](std::size_t count) {
      if (count % 10 == 0) {
        bar.update(static_cast<long long>(std::min(count, entries)));
      }
    });
    content.reset();  // hold the input and the output only as long as both are needed
    bar.finish();
    if (!write_file_verified(file_path, new_content, why)) {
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
