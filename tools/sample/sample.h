// The sample workspace: a seeded PAK shaped like the game's (item tables among hundreds of
// other files) and rule files that swap identifiers which really occur in its item tables.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Where the sample goes and which seed makes it.
struct SampleSettings {
  std::uint64_t seed = 134;
  std::string workspace;  // gets pak/<name>.pak, 配置/ (rule files) and an empty dat/
  std::string content;    // the files of the PAK, as packed; must be missing or empty
};

// What make_sample wrote.
struct SampleReport {
  std::string pak_path;
  std::size_t file_count = 0;
  std::uint64_t byte_count = 0;
  std::vector<std::string> item_tables;  // relative paths inside the PAK
  std::vector<std::string> rule_files;   // full paths
};

// File name of the sample PAK inside <workspace>/pak.
inline constexpr std::string_view SAMPLE_PAK_NAME = "game_patch_1.34.0.13410.pak";

// Writes the sample for `settings` and prints what it made to `out`; the same seed gives the same
// bytes. False and the reason in `why` on failure.
[[nodiscard]] bool make_sample(const SampleSettings& settings, std::ostream& out,
                               SampleReport& report, std::string& why);
