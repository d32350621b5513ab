// Reading rule files into ConfigPairs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "rules/config_pair.h"

// 解析配置文件: the rules of `config_path` in file order, echoing each rule line and
// reporting each malformed one. On a file that cannot be opened or decoded: an error
// line, no list (distinct from an empty one) and a count of 0.
std::pair<std::optional<ConfigPairs>, std::size_t> parse_config_file(const std::string& config_path);
