// Finding the item tables among the unpacked files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The rule of an item table: a file of at least ITEM_TABLE_MIN_SIZE_KB KiB whose bytes
// contain ITEM_TABLE_PATTERN.
inline constexpr std::string_view ITEM_TABLE_PATTERN = "/Game/CSV/Item";
inline constexpr int ITEM_TABLE_MIN_SIZE_KB = 600;

struct MatchedFile {
  std::string file_path;  // begins with the root folder as passed
  double file_size_kb;    // size in bytes / 1024
};

// 搜索包含指定内容且大小超过指定值的文件: every file under `root_dir` of at least
// `min_size_kb` KiB whose bytes contain `content_pattern`, in walk order (top-down,
// listing order, links to folders not followed). Prints nothing and never fails.
std::vector<MatchedFile> search_files_with_content_and_size(const std::string& root_dir,
                                                            std::string_view content_pattern,
                                                            double min_size_kb = 600);

// Whether the bytes of the file at `path` contain `pattern`, read `chunk_size` bytes at a
// time and kept only as long as a match across a chunk border needs them; reading stops at
// the first match. No answer when the file cannot be opened or a read before the match fails.
std::optional<bool> file_contains_bytes(const std::string& path, std::string_view pattern,
                                        std::size_t chunk_size = std::size_t{1} << 20);
