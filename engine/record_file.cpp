#include "engine/record_file.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>

#include "console/errors.h"
#include "console/interrupt.h"
#include "console/messages.h"
#include "console/pause.h"
#include "console/progress_bar.h"
#include "console/unicode_text.h"
#include "console/visible_text.h"
#include "engine/input_window.h"
#include "workspace/file_io.h"
#include "workspace/local_time.h"
#include "workspace/paths.h"

namespace {

constexpr std::string_view FAILURE_PREFIX = "记录匹配块失败: ";
// The most warnings of one kind listed for one table; a line with the count of the rest follows.
constexpr std::size_t LISTED_WARNINGS = 10;
// The rules of a table after which the record step pauses, so that the eye can follow
// the first lines: at most 2 s of pauses a table; the rest run unpaused.
constexpr std::size_t PACED_RULES = 40;

// A hash of a block for the map: its bytes taken 8 at a time (the last word may overlap
// the one before), each mixed in by a multiplication.
std::size_t block_hash(std::string_view bytes) {
  constexpr std::uint64_t K = 0x9E3779B97F4A7C15ULL;
  const auto word_at = [&](std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    return word;
  };
  std::uint64_t hash = bytes.size() * K;
  if (bytes.size() < 8) {
    std::uint64_t word = 0;
    if (!bytes.empty()) {
      std::memcpy(&word, bytes.data(), bytes.size());
    }
    hash = (hash ^ word) * K;
  } else {
    for (std::size_t at = 0; at + 8 < bytes.size(); at += 8) {
      hash = (hash ^ word_at(at)) * K;
      hash ^= hash >> 29;
    }
    hash = (hash ^ word_at(bytes.size() - 8)) * K;
  }
  hash ^= hash >> 32;
  return static_cast<std::size_t>(hash * K);
}

// The reason for a fault as the record file's error line gives it: a byte that cannot
// begin a sequence, a sequence cut off by the end of the text, or else a byte that cannot
// follow the ones before it (which is how a form that is overlong, a surrogate or above
// U+10FFFF shows after a lead byte that may begin a sequence).
std::string_view record_fault_reason(const Utf8Fault& fault) {
  if (fault.byte < 0xC2 || fault.byte > 0xF4) {
    return "invalid start byte";
  }
  return fault.reason == "unexpected end of data" ? fault.reason : "invalid continuation byte";
}

// The value of each hex digit, upper or lower case; -1 for every other byte.
constexpr std::array<signed char, 256> HEX_VALUES = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 10; ++i) {
    values['0' + i] = static_cast<signed char>(i);
  }
  for (int i = 0; i < 6; ++i) {
    values['a' + i] = static_cast<signed char>(10 + i);
    values['A' + i] = static_cast<signed char>(10 + i);
  }
  return values;
}();

int hex_value(char c) { return HEX_VALUES[static_cast<unsigned char>(c)]; }

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The bytes of a half into `bytes`: pairs of hex digits, ASCII whitespace allowed between
// pairs only. False when the half is not such hex.
bool decode_hex(std::string_view half, std::string& bytes) {
  bytes.clear();
  std::size_t i = 0;
  for (;;) {
    while (i < half.size() && is_ascii_space(half[i])) {
      ++i;
    }
    if (i == half.size()) {
      return true;
    }
    if (i + 1 == half.size()) {
      return false;
    }
    const int high = hex_value(half[i]);
    const int low = hex_value(half[i + 1]);
    if (high < 0 || low < 0) {
      return false;
    }
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
}

// The two lowercase hex digits of each byte value, one pair after the other.
constexpr std::array<char, 512> HEX_PAIRS = [] {
  constexpr std::string_view DIGITS = "0123456789abcdef";
  std::array<char, 512> pairs{};
  for (std::size_t byte = 0; byte < 256; ++byte) {
    pairs[2 * byte] = DIGITS[byte >> 4];
    pairs[2 * byte + 1] = DIGITS[byte & 0x0F];
  }
  return pairs;
}();

void append_hex(std::string& out, std::string_view bytes) {
  std::size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  for (const char c : bytes) {
    std::memcpy(out.data() + at, &HEX_PAIRS[2 * static_cast<unsigned char>(c)], 2);
    at += 2;
  }
}

// The entry of one line into `old_block` and `new_block`; false for a line that holds none.
bool decode_entry_line(std::string_view raw, std::string& old_block, std::string& new_block) {
  const std::string_view line = strip_whitespace(raw);
  const std::size_t hyphen = line.find('-');
  if (line.empty() || line.front() == '#' || hyphen == std::string_view::npos ||
      line.find('-', hyphen + 1) != std::string_view::npos) {
    return false;
  }
  return decode_hex(line.substr(0, hyphen), old_block) && decode_hex(line.substr(hyphen + 1), new_block) &&
         !old_block.empty();
}

// Hands the lines of `input`, read to its end a run of whole lines at a time, to
// take(line) until it returns false. False, with the reason in `why`, when a run is not
// UTF-8; a run is checked whole before any of its lines is taken.
template <typename Take>
bool read_record_lines(InputWindow& input, std::string& why, Take&& take) {
  bool taking = true;
  // Takes the lines of `text`, which starts at stream offset `offset`. A run of lines
  // that ends at a line break is whole: no line and no character goes on past the break.
  const auto take_lines = [&](std::string_view text, std::size_t offset) {
    if (const auto fault = find_utf8_fault(text)) {
      char byte_text[8];
      std::snprintf(byte_text, sizeof byte_text, "0x%02x", static_cast<unsigned>(fault->byte));
      why = "'utf-8' codec can't decode byte " + std::string(byte_text) + " in position " +
            std::to_string(offset + fault->position) + ": " + std::string(record_fault_reason(*fault));
      return false;
    }
    std::size_t pos = 0;
    while (taking) {
      const auto line = next_line(text, pos);
      if (!line) {
        break;
      }
      taking = take(line->content);
    }
    return true;
  };
  std::size_t taken = 0;     // stream offset up to which the lines are taken
  std::size_t searched = 0;  // bytes before this offset hold no line break after `taken`
  while (taking && input.read_more(taken)) {
    // Only the new bytes need a look for the last break. A CR LF cut between two reads
    // leaves an empty line at the start of the next run, which adds no entry.
    const std::string_view fresh = input.bytes(searched, input.end());
    searched = input.end();
    const std::size_t last_break = fresh.find_last_of("\r\n");
    if (last_break == std::string_view::npos) {
      continue;
    }
    const std::size_t lines_end = searched - fresh.size() + last_break + 1;
    if (!take_lines(input.bytes(taken, lines_end), taken)) {
      return false;
    }
    taken = lines_end;
  }
  return !taking || take_lines(input.bytes(taken, input.end()), taken);
}

// Rule identifiers as plain decimal text: "007" is searched as "7".
std::string_view canonical_digits(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) {
    return digits.empty() ? digits : "0";
  }
  return digits.substr(first);
}

std::string_view search_label(const std::vector<BlockView>& primary, const std::vector<BlockView>& fallback) {
  if (!primary.empty()) {
    return "主要";
  }
  return fallback.empty() ? "无" : "备用";
}

// How many of the first `pairs` pairs join a block of name-entry shape with one of another.
std::size_t count_mixed_shape_pairs(const std::vector<BlockView>& old_blocks, const std::vector<BlockView>& new_blocks,
                                    std::size_t pairs) {
  std::size_t mixed = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    mixed += has_name_entry_shape(old_blocks[i].block) != has_name_entry_shape(new_blocks[i].block);
  }
  return mixed;
}

std::optional<std::size_t> report_record_failure(std::string_view kind, std::string_view description,
                                                 const CallSite& where) {
  print_error(std::string(FAILURE_PREFIX) + std::string(description));
  end_open_line();  // at a terminal the bar stays below the error line: the report goes under it
  report_failure(std::cerr, kind, description, where);
  return std::nullopt;
}

// Appends a file name to a header line so that it stays one well-formed UTF-8 comment line
// whatever bytes the name holds: a line break in the name must not start an entry line,
// and a byte that is not UTF-8 must not make the whole record file unreadable.
void append_header_text(std::string& text, std::string_view name) {
  while (!name.empty()) {
    const auto fault = find_utf8_fault(name);
    const std::string_view good = name.substr(0, fault ? fault->position : name.size());
    for (char c : good) {
      text += (c == '\n' || c == '\r') ? ' ' : c;
    }
    if (!fault) {
      break;
    }
    text += "\uFFFD";
    name.remove_prefix(fault->position + 1);
  }
}

}  // namespace

std::size_t ReplaceMap::store(std::string_view bytes) {
  if (bytes.size() > 0xFFFFFFFF) {
    throw std::length_error("block too long");
  }
  if (borrowed_) {
    const auto address = [](const char* p) { return reinterpret_cast<std::uintptr_t>(p); };
    const std::uintptr_t at = address(bytes.data()) - address(storage_.data());
    if (address(bytes.data()) < address(storage_.data()) || at > storage_.size() ||
        bytes.size() > storage_.size() - at) {
      throw std::invalid_argument("bytes outside the map's storage");
    }
    return static_cast<std::size_t>(at);
  }
  const std::size_t at = bytes_.size();
  bytes_.append(bytes);
  return at;
}

std::size_t ReplaceMap::slot_of(std::string_view key, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = tag_of(hash);
  std::size_t slot = hash & mask;
  while (slots_[slot] != 0 && ((slots_[slot] & TAG_BITS) != tag || this->key(entry_in(slots_[slot])) != key)) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

void ReplaceMap::rehash(std::size_t slot_count) {
  slots_.assign(slot_count, 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::size_t hash = block_hash(key(i));
    slots_[slot_of(key(i), hash)] = tag_of(hash) | (i + 1);
  }
}

void ReplaceMap::reserve(std::size_t count, std::size_t bytes) {
  entries_.reserve(count);
  bytes_.reserve(bytes);
  std::size_t slot_count = 16;
  while (slot_count < 2 * count) {
    slot_count *= 2;
  }
  if (slot_count > slots_.size()) {
    rehash(slot_count);
  }
}

void ReplaceMap::assign(std::string_view key, std::string_view value) {
  if (2 * (entries_.size() + 1) > slots_.size()) {  // at most half full
    rehash(std::max<std::size_t>(16, slots_.size() * 2));
  }
  const std::size_t hash = block_hash(key);
  const std::size_t slot = slot_of(key, hash);
  if (slots_[slot] != 0) {
    Entry& entry = entries_[entry_in(slots_[slot])];
    if (!borrowed_ && value.size() <= entry.value_length) {
      bytes_.replace(entry.value_at, value.size(), value);  // in its own place
    } else {
      entry.value_at = store(value);
    }
    entry.value_length = static_cast<std::uint32_t>(value.size());
    return;
  }
  if (entries_.size() >= 0xFFFFFFFE) {
    throw std::length_error("too many entries");
  }
  const std::size_t key_at = store(key);
  const std::size_t value_at = store(value);
  entries_.push_back(Entry{key_at, value_at, static_cast<std::uint32_t>(key.size()),
                           static_cast<std::uint32_t>(value.size())});
  slots_[slot] = tag_of(hash) | entries_.size();
}

std::optional<std::size_t> ReplaceMap::find(std::string_view key) const {
  if (slots_.empty()) {
    return std::nullopt;
  }
  const std::size_t slot = slot_of(key, block_hash(key));
  if (slots_[slot] == 0) {
    return std::nullopt;
  }
  return entry_in(slots_[slot]);
}

std::vector<std::pair<std::string, std::string>> ReplaceMap::entries() const {
  std::vector<std::pair<std::string, std::string>> copy;
  copy.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) {
    copy.emplace_back(key(i), value(i));
  }
  return copy;
}

void append_record_file(ByteSink& out, const ReplaceMap& map, std::string_view target_name,
                        std::string_view local_time) {
  std::string text = "# 完整块替换记录文件\n# 格式: 旧块16进制-新块16进制\n# 文件: ";
  append_header_text(text, target_name);
  text += "\n# 时间: ";
  text += local_time;
  text += "\n# 总替换映射数: " + std::to_string(map.size()) + "\n\n";
  // The lines go on in pieces of some 64 KiB.
  constexpr std::size_t PIECE = 64 * 1024;
  for (std::size_t i = 0; i < map.size(); ++i) {
    append_hex(text, map.key(i));
    text += '-';
    append_hex(text, map.value(i));
    text += '\n';
    if (text.size() >= PIECE) {
      out.append(text);
      text.clear();
    }
  }
  out.append(text);
}

std::string format_record_file(const ReplaceMap& map, std::string_view target_name, std::string_view local_time) {
  StringSink text;
  append_record_file(text, map, target_name, local_time);
  return std::move(text.text);
}

std::optional<ReplaceMap> parse_record_file(InputWindow& input, std::size_t size_hint, std::string& why) {
  ReplaceMap map;
  // Room for entries of blocks of about 16 bytes, whose lines take some 64 bytes.
  map.reserve(size_hint / 64, size_hint / 2);
  std::string old_block;
  std::string new_block;
  const bool decoded = read_record_lines(input, why, [&](std::string_view line) {
    if (decode_entry_line(line, old_block, new_block)) {
      map.assign(old_block, new_block);
    }
    return true;
  });
  if (!decoded) {
    return std::nullopt;
  }
  return map;
}

std::optional<ReplaceMap> parse_record_file(std::string_view text, std::string& why) {
  InputWindow input(read_from(text));
  return parse_record_file(input, text.size(), why);
}

bool has_name_entry_shape(std::string_view block) {
  if (block.size() < BLOCK_PREFIX_LEN + 1 + BLOCK_SUFFIX_LEN) {
    return false;
  }
  const std::size_t digit_count = block.size() - BLOCK_PREFIX_LEN - BLOCK_SUFFIX_LEN;
  std::uint32_t length = 0;
  for (std::size_t i = BLOCK_PREFIX_LEN; i-- > 0;) {
    length = length << 8 | static_cast<unsigned char>(block[i]);
  }
  return length == digit_count + 1 && block[BLOCK_PREFIX_LEN + digit_count] == '\0';
}

std::size_t record_all_matches_to_file(const std::string& file_path, const ConfigPairs& config_pairs,
                                       const std::string& record_file) {
  RuleResults results(config_pairs.size(), RuleResult::NOTHING_FOUND);
  return record_all_matches_to_file(file_path, config_pairs, record_file, results).value_or(0);
}

std::optional<std::size_t> record_all_matches_to_file(const std::string& file_path, const ConfigPairs& config_pairs,
                                                      const std::string& record_file, RuleResults& results) {
  results.resize(std::max(results.size(), config_pairs.size()), RuleResult::NOTHING_FOUND);
  try {
    std::string why;
    InputFile target(file_path, why);
    if (!target.is_open()) {
      return report_record_failure("OSError", why, CallSite::current());
    }
    // The identifiers of rule i are texts 2i (old) and 2i + 1 (new). One pass over the
    // target serves the primary and fallback searches of every rule.
    const auto digits_of = [&](std::size_t i) {
      const ConfigPair& pair = config_pairs[i / 2];
      return canonical_digits(i % 2 == 0 ? pair.old_val : pair.new_val);
    };
    CompleteBlockIndex index(2 * config_pairs.size(), digits_of);
    bool first_pass = true;
    index.collect([&] {
      if (!first_pass && !target.rewind(why)) {
        throw ReadFailure(why);
      }
      first_pass = false;
      return read_from(target);
    });
    print_pink("  正在记录匹配块到文件: " + visible_text(record_file));

    // The map's keys and values are the index's blocks, where they lie. Room for as many
    // entries as blocks were found: the usual case, in which every block is paired once.
    ReplaceMap replace_map(index.block_storage());
    replace_map.reserve(index.block_count(), 0);
    RomanticProgressBar bar({.total = static_cast<long long>(config_pairs.size()),
                             .prefix = "记录进度",
                             .suffix = "完成",
                             .fill = "❤",
                             .empty = "○"});
    bar.start();
    std::size_t mixed_shape_rules = 0;  // rules that paired blocks of different shape
    for (std::size_t idx = 0; idx < config_pairs.size(); ++idx) {
      const std::string_view old_str = digits_of(2 * idx);
      const std::string_view new_str = digits_of(2 * idx + 1);
      print_pink("    处理配置对: " + std::string(old_str) + " <-> " + std::string(new_str));
      const auto [old_primary, old_fallback] = find_block_views_with_fallback(index, old_str);
      const auto [new_primary, new_fallback] = find_block_views_with_fallback(index, new_str);
      // Each list is already by ascending position, as the pairing wants it.
      const auto& old_blocks = old_primary.empty() ? old_fallback : old_primary;
      const auto& new_blocks = new_primary.empty() ? new_fallback : new_primary;
      print_pink("      旧值 " + std::string(old_str) + ": 找到 " + std::to_string(old_blocks.size()) + " 个完整块 (" +
                 std::string(search_label(old_primary, old_fallback)) + "搜索)");
      print_pink("      新值 " + std::string(new_str) + ": 找到 " + std::to_string(new_blocks.size()) + " 个完整块 (" +
                 std::string(search_label(new_primary, new_fallback)) + "搜索)");
      if (old_str == new_str) {  // its blocks would map to themselves
        results[idx] = RuleResult::SAME_IDENTIFIER;
        print_pink("      两个ID相同，不交换");
      } else {
        const std::size_t pairs = std::min(old_blocks.size(), new_blocks.size());
        if (const std::size_t mixed = count_mixed_shape_pairs(old_blocks, new_blocks, pairs);
            mixed > 0 && ++mixed_shape_rules <= LISTED_WARNINGS) {
          print_warning("⚠ " + std::string(old_str) + " <-> " + std::string(new_str) + ": " + std::to_string(mixed) +
                        " 对完整块一个是名称条目一个不是，交换可能损坏物品表");
        }
        const RuleResult result = pairs > 0                                   ? RuleResult::SWAPPED
                                  : old_blocks.empty() && new_blocks.empty() ? RuleResult::NOTHING_FOUND
                                                                              : RuleResult::ONE_FOUND;
        results[idx] = std::max(results[idx], result);
        for (std::size_t i = 0; i < pairs; ++i) {
          replace_map.assign(old_blocks[i].block, new_blocks[i].block);
        }
        for (std::size_t i = 0; i < pairs; ++i) {  // after the first pass: it decides shared blocks
          replace_map.assign(new_blocks[i].block, old_blocks[i].block);
        }
      }
      bar.update(static_cast<long long>(idx + 1));
      if (idx < PACED_RULES) {
        pause_for(std::chrono::milliseconds(50));
      } else {
        throw_if_interrupted();
      }
    }
    bar.finish();
    if (mixed_shape_rules > LISTED_WARNINGS) {
      print_warning("⚠ 另有 " + std::to_string(mixed_shape_rules - LISTED_WARNINGS) +
                 " 条规则有形状不同的完整块对，未逐条列出");
    }
    const auto write_record = [&](ByteSink& out, std::string&) {
      append_record_file(out, replace_map, base_name(file_path), local_time_text());
      return true;
    };
    // A link in the record file's place gives way to a file: what it names is not ours.
    if (!write_own_file_streamed(record_file, write_record, why)) {
      return report_record_failure("OSError", why, CallSite::current());
    }
    return replace_map.size();
  } catch (const UnhandledError&) {
    throw;  // Ctrl-C during a pause ends the program, not just this file
  } catch (const ReadFailure& failure) {
    return report_record_failure("OSError", failure.what(), CallSite::current());
  } catch (const std::bad_alloc&) {
    return report_record_failure("MemoryError", "内存不足", CallSite::current());
  } catch (const std::exception& error) {
    return report_record_failure("RuntimeError", error.what(), CallSite::current());
  }
}

RecordFileName record_file_name(std::string_view target_name) {
  // A name too long for the file system is shortened the same way in every run, so that a
  // later run overwrites the record file of the same target instead of leaving another one.
  std::string name = fitting_name(RECORD_FILE_PREFIX, target_name, ".txt");
  const bool shortened = name.size() != RECORD_FILE_PREFIX.size() + target_name.size() + 4;
  return {std::move(name), shortened};
}
