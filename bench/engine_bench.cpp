// Costs of the engine on generated item tables, each next to the plain operation it
// should stay close to: record + replace against one read and one safe write of the same
// file, the target search against grep -rlF over the same tree.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <streambuf>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "engine/record_file.h"
#include "engine/replacement.h"
#include "engine/target_search.h"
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

const std::string& bench_folder() {
  static const std::string folder = [] {
    std::string pattern = (fs::temp_directory_path() / "rosekit-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    return pattern;
  }();
  return folder;
}

struct Table {
  std::string bytes;
  ConfigPairs rules;
};

// A table of `megabytes` MiB laid out for `rules` swaps of distinct identifiers.
const Table& table_for(std::size_t megabytes, std::size_t rules) {
  static std::map<std::pair<std::size_t, std::size_t>, Table> tables;
  Table& table = tables[{megabytes, rules}];
  if (table.bytes.empty()) {
    const std::vector<std::string> ids = make_item_ids(7, 2 * rules);
    for (std::size_t i = 0; i < rules; ++i) {
      table.rules.push_back({ids[2 * i], ids[2 * i + 1]});
    }
    table.bytes = make_item_table({.seed = 7, .size_bytes = megabytes << 20, .ids = ids, .entries_per_id = 2});
  }
  return table;
}

void write_or_abort(const std::string& path, std::string_view bytes) {
  std::string why;
  if (!write_file_atomically(path, bytes, why)) {
    std::cerr << why << '\n';
    std::abort();
  }
}

void BM_ReadWrite(benchmark::State& state) {
  const Table& table = table_for(static_cast<std::size_t>(state.range(0)), 100);
  const std::string path = bench_folder() + "/plain.uexp";
  write_or_abort(path, table.bytes);
  for (auto _ : state) {
    std::string why;
    const auto bytes = read_file_bytes(path, why);
    write_or_abort(path, *bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * table.bytes.size()));
}

void BM_RecordReplace(benchmark::State& state) {
  const Table& table = table_for(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  const std::string path = bench_folder() + "/target.uexp";
  const std::string record = bench_folder() + "/record.txt";
  std::size_t replaced = 0;
  for (auto _ : state) {
    state.PauseTiming();
    write_or_abort(path, table.bytes);
    state.ResumeTiming();
    if (record_all_matches_to_file(path, table.rules, record) > 0) {
      replaced = replace_using_record_file(path, record).modified_count;
    }
  }
  state.counters["replaced"] = static_cast<double>(replaced);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * table.bytes.size()));
}

// A tree of 40 folders with 100 files each: most small, one in fifty over 600 KiB, half
// of those holding the item-table path.
const std::string& search_tree() {
  static const std::string root = [] {
    const std::string tree = bench_folder() + "/tree";
    const std::string big = make_item_table({.seed = 3, .size_bytes = 1u << 20, .ids = {}, .entries_per_id = 0});
    std::string big_plain = big;
    big_plain.replace(big_plain.find("/Game/CSV/Item"), 14, "/Game/CSV/Mesh");
    for (int folder = 0; folder < 40; ++folder) {
      const std::string dir = tree + "/Content/Paks/f" + std::to_string(folder);
      fs::create_directories(dir);
      for (int file = 0; file < 100; ++file) {
        const std::string path = dir + "/asset" + std::to_string(file) + ".uexp";
        if (file % 50 == 0) {
          write_or_abort(path, folder % 2 == 0 ? big : big_plain);
        } else {
          write_or_abort(path, big_plain.substr(0, 1024 * static_cast<std::size_t>(1 + file % 64)));
        }
      }
    }
    return tree;
  }();
  return root;
}

void BM_Search(benchmark::State& state) {
  const std::string& root = search_tree();
  std::size_t found = 0;
  for (auto _ : state) {
    found = search_files_with_content_and_size(root, "/Game/CSV/Item").size();
  }
  state.counters["found"] = static_cast<double>(found);
}

void BM_GrepSearch(benchmark::State& state) {
  const std::string command = "grep -rlF /Game/CSV/Item '" + search_tree() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("grep failed");
    }
  }
}

}  // namespace

BENCHMARK(BM_ReadWrite)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordReplace)
    ->ArgsProduct({{8, 64}, {100, 2000, 10000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrepSearch)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The report goes to the terminal through its own stream; std::cout, which the engine
  // prints its progress to, goes nowhere.
  std::ostream report(std::cout.rdbuf());
  NullBuffer null_buffer;
  std::streambuf* const console = std::cout.rdbuf(&null_buffer);
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&report);
  reporter.SetErrorStream(&report);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::cout.rdbuf(console);
  std::error_code ec;
  fs::remove_all(bench_folder(), ec);
  return 0;
}
