// Reading rule files into ConfigPairs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rules/config_pair.h"

// 解析配置文件: the rules of `config_path` in file order, echoing each rule line and
// reporting each malformed one. On a file that cannot be opened or decoded: an error
// line, no list (distinct from an empty one) and a count of 0.
std::pair<std::optional<ConfigPairs>, std::size_t> parse_config_file(const std::string& config_path);

// How many of the first malformed lines SkippedLines keeps the numbers of.
inline constexpr std::size_t SKIPPED_LINES_KEPT = 5;

// The malformed lines that a parse reported and skipped: how many, and the numbers of the
// first SKIPPED_LINES_KEPT, in file order.
struct SkippedLines {
  std::size_t count = 0;
  std::vector<std::size_t> first_numbers;
};

// parse_config_file, also telling the malformed lines it skipped in `skipped`.
std::pair<std::optional<ConfigPairs>, std::size_t> parse_config_file(const std::string& config_path,
                                                                     SkippedLines& skipped);
