// The record file: one target's block swap map, written by record_all_matches_to_file
// and read by replace_using_record_file.
//
// Format: UTF-8 text, every line ending in "\n":
//   # 完整块替换记录文件
//   # 格式: 旧块16进制-新块16进制
//   # 文件: {base name of the target}
//   # 时间: {local time, %Y-%m-%d %H:%M:%S}
//   # 总替换映射数: {entries}
//   (empty line)
//   {old block hex}-{new block hex}     one line per entry, in map insertion order,
//                                        two lowercase hex digits per byte
#pragma once

#include <cstddef>
#include <string>

#include "rules/config_pair.h"

// For each rule, pairs the complete blocks of its two identifiers by position, maps
// each old block to its new partner and back, and writes the map to `record_file`.
// Returns the number of entries; 0 when nothing was mapped or after a failure report.
std::size_t record_all_matches_to_file(const std::string& file_path, const ConfigPairs& config_pairs,
                                       const std::string& record_file);
