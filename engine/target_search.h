// Finding the item tables among the unpacked files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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
