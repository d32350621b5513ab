// The engine's operations done the plain, slow way: the references that the fast
// implementations are checked against in the differential tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/complete_blocks.h"
#include "engine/target_search.h"
#include "rules/config_pair.h"

using OracleEntries = std::vector<std::pair<std::string, std::string>>;

inline bool oracle_is_digit(char c) { return c >= '0' && c <= '9'; }

// Substring search restarting one byte after each occurrence, then the window test and
// the two neighbour tests.
inline std::vector<BlockInfo> oracle_complete_blocks(std::string_view content, std::string_view digits,
                                                     std::size_t prefix_len = 4, std::size_t suffix_len = 5) {
  std::vector<BlockInfo> blocks;
  const auto n = static_cast<long long>(content.size());
  const auto len = static_cast<long long>(digits.size());
  std::size_t pos = 0;
  while (pos < content.size()) {
    const std::size_t found = content.find(digits, pos);
    if (found == std::string_view::npos) {
      break;
    }
    const auto at = static_cast<long long>(found);
    const long long start = at - static_cast<long long>(prefix_len);
    const long long end = at + len + static_cast<long long>(suffix_len);
    const bool fits = start >= 0 && end <= n;
    const bool left = at == 0 || !oracle_is_digit(content[found - 1]);
    const bool right = at + len >= n || !oracle_is_digit(content[found + digits.size()]);
    if (fits && left && right) {
      blocks.push_back(BlockInfo{std::string(content.substr(static_cast<std::size_t>(start),
                                                            static_cast<std::size_t>(end - start))),
                                 static_cast<std::size_t>(start)});
    }
    pos = found + 1;
  }
  return blocks;
}

struct OracleFallback {
  std::vector<BlockInfo> primary;
  std::vector<BlockInfo> fallback;
  std::string printed;  // the text of the fallback line, empty when none
};

inline OracleFallback oracle_fallback(std::string_view content, const std::string& digits) {
  OracleFallback result;
  result.primary = oracle_complete_blocks(content, digits);
  if (result.primary.empty() && digits.size() > 2 && digits.ends_with("00")) {
    const std::string shorter = digits.substr(0, digits.size() - 2);
    result.printed = "      主要搜索未找到 " + digits + "，尝试二次搜索: " + shorter;
    result.fallback = oracle_complete_blocks(content, shorter);
  }
  return result;
}

inline void oracle_assign(OracleEntries& map, const std::string& key, const std::string& value) {
  for (auto& entry : map) {
    if (entry.first == key) {
      entry.second = value;
      return;
    }
  }
  map.emplace_back(key, value);
}

// The swap map of the rules over `content`, rule by rule, four searches each. A rule
// whose identifiers are one number swaps nothing.
inline OracleEntries oracle_replace_map(std::string_view content, const ConfigPairs& pairs) {
  const auto number = [](const std::string& digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : digits.substr(first);
  };
  OracleEntries map;
  for (const ConfigPair& pair : pairs) {
    if (number(pair.old_val) == number(pair.new_val)) {
      continue;
    }
    const OracleFallback old_result = oracle_fallback(content, pair.old_val);
    const OracleFallback new_result = oracle_fallback(content, pair.new_val);
    const auto& old_blocks = old_result.primary.empty() ? old_result.fallback : old_result.primary;
    const auto& new_blocks = new_result.primary.empty() ? new_result.fallback : new_result.primary;
    const std::size_t k = std::min(old_blocks.size(), new_blocks.size());
    for (std::size_t i = 0; i < k; ++i) {
      oracle_assign(map, old_blocks[i].block, new_blocks[i].block);
    }
    for (std::size_t i = 0; i < k; ++i) {
      oracle_assign(map, new_blocks[i].block, old_blocks[i].block);
    }
  }
  return map;
}

// The scan that tries every block, longest first, at every offset. Empty keys are left out.
inline std::pair<std::string, std::size_t> oracle_replace(std::string_view content, const OracleEntries& map) {
  OracleEntries sorted;
  for (const auto& entry : map) {
    if (!entry.first.empty()) {
      sorted.push_back(entry);
    }
  }
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  std::string out;
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < content.size()) {
    bool replaced = false;
    for (const auto& [old_block, new_block] : sorted) {
      if (i + old_block.size() <= content.size() && content.compare(i, old_block.size(), old_block) == 0) {
        out += new_block;
        i += old_block.size();
        ++count;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += content[i];
      ++i;
    }
  }
  return {out, count};
}

// The overlap rule computed by painting: every place (the longest key at each offset),
// in order of start, writes its value's context over its window and its value's digits
// over its own digits; a later place paints over earlier context but never over digits.
inline std::pair<std::string, std::size_t> oracle_painted_replace(std::string_view content, const OracleEntries& map) {
  struct Cell {
    std::string bytes;  // what this input byte becomes ("" inside replaced digits)
    bool digits = false;
  };
  std::vector<Cell> cells(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    cells[i].bytes = std::string(1, content[i]);
  }
  std::size_t places = 0;
  for (std::size_t s = 0; s < content.size(); ++s) {
    const std::pair<std::string, std::string>* longest = nullptr;
    for (const auto& entry : map) {
      if (content.substr(s).starts_with(entry.first) && (longest == nullptr || entry.first.size() > longest->first.size())) {
        longest = &entry;
      }
    }
    if (longest == nullptr) {
      continue;
    }
    ++places;
    const std::string& key = longest->first;
    const std::string& value = longest->second;
    const std::size_t digits_begin = s + 4;
    const std::size_t digits_end = s + key.size() - 5;
    for (std::size_t x = s; x < s + key.size(); ++x) {
      if (x >= digits_begin && x < digits_end) {
        cells[x].bytes = x == digits_begin ? value.substr(4, value.size() - 9) : "";
        cells[x].digits = true;
      } else if (!cells[x].digits) {
        cells[x].bytes = std::string(1, x < digits_begin ? value[x - s] : value[value.size() - (s + key.size() - x)]);
      }
    }
  }
  std::string out;
  for (const Cell& cell : cells) {
    out += cell.bytes;
  }
  return {out, places};
}

// The walk of the target search with std::filesystem, each file read whole.
inline void oracle_search_folder(const std::filesystem::path& folder, const std::string& folder_text,
                                 std::string_view pattern, double min_size_kb, std::vector<MatchedFile>& out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::pair<fs::path, std::string>> folders;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string path = folder_text.ends_with("/") ? folder_text + name : folder_text + "/" + name;
    std::error_code kind_ec;
    if (fs::is_directory(it->path(), kind_ec)) {
      if (!fs::is_symlink(it->path(), kind_ec)) {
        folders.emplace_back(it->path(), path);
      }
      continue;
    }
    std::error_code size_ec;
    const auto size = fs::file_size(it->path(), size_ec);
    if (size_ec || static_cast<double>(size) / 1024 < min_size_kb) {
      continue;
    }
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) {
      continue;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (bytes.str().find(pattern) != std::string::npos) {
      out.push_back(MatchedFile{path, static_cast<double>(size) / 1024});
    }
  }
  for (const auto& [sub, text] : folders) {
    oracle_search_folder(sub, text, pattern, min_size_kb, out);
  }
}
