// Wall time of the record step on one item table with the tool's real pauses, for 20,
// 200 and 2,000 rules: what a user waits for between "正在记录匹配块到文件" and the end
// of the record bar. The engine's lines go nowhere.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <string>

#include "engine/record_file.h"
#include "tools/item_table/item_table.h"
#include "workspace/file_io.h"

namespace fs = std::filesystem;

namespace {

// Swallows the engine's progress lines.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

}  // namespace

int main() {
  std::string folder = (fs::temp_directory_path() / "rosekit-pacing-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    return EXIT_FAILURE;
  }
  constexpr std::size_t MOST_RULES = 2000;
  const std::vector<std::string> ids = make_item_ids(11, 2 * MOST_RULES);
  const std::string table = folder + "/ItemTable.uasset";
  std::string why;
  if (!write_file_atomically(
          table, make_item_table({.seed = 11, .size_bytes = 4u << 20, .ids = ids}), why)) {
    std::cerr << why << '\n';
    return EXIT_FAILURE;
  }
  for (const std::size_t count : {20, 200, 2000}) {
    ConfigPairs rules;
    for (std::size_t i = 0; i < count; ++i) {
      rules.push_back({ids[2 * i], ids[2 * i + 1], i + 1});
    }
    NullBuffer null_buffer;
    std::streambuf* const old = std::cout.rdbuf(&null_buffer);
    const auto start = std::chrono::steady_clock::now();
    const std::size_t entries = record_all_matches_to_file(table, rules, folder + "/record.txt");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::cout.rdbuf(old);
    std::printf("%5zu rules: %7.2f s wall time, %zu record entries\n", count, took.count(),
                entries);
  }
  fs::remove_all(folder);
  return EXIT_SUCCESS;
}
