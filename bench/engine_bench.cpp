// Costs of the engine on generated item tables, each next to the plain operations it
// should stay close to, timed in the same run: record + replace of the tables, and the
// whole stage with the pack-folder copies, against `cp` of them and against a safe copy
// (`cp`, then an fsync of each copy: the least that a crash-safe rewrite costs); the digit scan alone; the target search against grep -rlF
// over the same tree. Every figure is the minimum of several runs, and the ratios printed
// at the end are taken between those minima.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <streambuf>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/digit_runs.h"
#include "engine/record_file.h"
#include "engine/replacement.h"
#include "engine/target_search.h"
#include "tools/item_table/item_table.h"
#include "workspace/file_io.h"

namespace fs = std::filesystem;

namespace {

constexpr int REPETITIONS = 9;

// Item tables as dense in numbers as the game's largest: about 67,000 runs of digits a
// MiB, 3.3 digits long on average (a fifth of the bytes), with 20,000 identifiers laid out.
constexpr std::size_t DIGIT_RUNS_PER_MIB = 67000;
constexpr std::size_t IDENTIFIERS = 20000;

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

void write_or_abort(const std::string& path, std::string_view bytes) {
  std::string why;
  if (!write_file_atomically(path, bytes, why)) {
    std::cerr << why << '\n';
    std::abort();
  }
}

const std::vector<std::string>& identifiers() {
  static const std::vector<std::string> ids = make_item_ids(7, IDENTIFIERS);
  return ids;
}

// The swaps of the first 2 * `count` identifiers, pair by pair. With `in_table` less than
// `count`, only the first `in_table` rules name identifiers of the tables; the others name
// identifiers that no table holds and that do not end in "00" (which would make the
// search fall back to a shorter number, of which a dense table holds many).
ConfigPairs rules(std::size_t count, std::size_t in_table = SIZE_MAX) {
  static const std::vector<std::string> absent = [] {
    const std::vector<std::string> ids = make_item_ids(7, 3 * IDENTIFIERS);  // the table's come first
    std::vector<std::string> kept;
    for (std::size_t i = IDENTIFIERS; i < ids.size(); ++i) {
      if (!ids[i].ends_with("00")) {
        kept.push_back(ids[i]);
      }
    }
    return kept;
  }();
  ConfigPairs pairs;
  for (std::size_t i = 0; i < count; ++i) {
    const std::vector<std::string>& ids = i < in_table ? identifiers() : absent;
    pairs.push_back({ids[2 * i], ids[2 * i + 1]});
  }
  return pairs;
}

// A table file of `mib` MiB (the `which`-th of that size), written once; its bytes.
struct TableFile {
  std::string path;
  std::string bytes;
};

const TableFile& table_file(std::size_t mib, int which) {
  static std::map<std::pair<std::size_t, int>, TableFile> tables;
  TableFile& table = tables[{mib, which}];
  if (table.path.empty()) {
    table.bytes = make_item_table({.seed = 7 + static_cast<std::uint64_t>(which),
                                   .size_bytes = mib << 20,
                                   .ids = identifiers(),
                                   .entries_per_id = 1,
                                   .digit_runs_per_mib = DIGIT_RUNS_PER_MIB});
    table.path = bench_folder() + "/source-" + std::to_string(mib) + "-" + std::to_string(which) + ".uexp";
    write_or_abort(table.path, table.bytes);
  }
  return table;
}

std::vector<const TableFile*> tables_of(const std::vector<std::size_t>& sizes) {
  std::vector<const TableFile*> tables;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    tables.push_back(&table_file(sizes[i], static_cast<int>(i)));
  }
  return tables;
}

std::string copy_path(std::size_t i) { return bench_folder() + "/copy-" + std::to_string(i) + ".uexp"; }

// Record and replace over a copy of each table, as step 5 does.
void engine_stage(benchmark::State& state, const std::vector<std::size_t>& sizes, const ConfigPairs& pairs) {
  const std::vector<const TableFile*> tables = tables_of(sizes);
  const std::string record = bench_folder() + "/record.txt";
  std::size_t replaced = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < tables.size(); ++i) {
      write_or_abort(copy_path(i), tables[i]->bytes);
    }
    replaced = 0;
    state.ResumeTiming();
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (record_all_matches_to_file(copy_path(i), pairs, record) > 0) {
        replaced += replace_using_record_file(copy_path(i), record).modified_count;
      }
    }
  }
  state.counters["replaced"] = static_cast<double>(replaced);
}

// The whole engine stage as step 5 runs it: each table copied into the pack folder at its
// path and flat by its name, then recorded and replaced, the flat copy rewritten in the
// same pass. `durability` WHOLE is how the tool does it (scratch copies: temporary and
// rename, the flat one a second name of the same file where the storage links files);
// DURABLE is every copy and rewrite synced, as it was before.
void whole_stage(benchmark::State& state, const std::vector<std::size_t>& sizes, const ConfigPairs& pairs,
                 Durability durability) {
  const std::vector<const TableFile*> tables = tables_of(sizes);
  const std::string pack = bench_folder() + (durability == Durability::WHOLE ? "/pack" : "/pack-synced");
  const std::string record = bench_folder() + "/record.txt";
  fs::create_directories(pack + "/Game/CSV/Item");
  std::size_t replaced = 0;
  for (auto _ : state) {
    replaced = 0;
    for (std::size_t i = 0; i < tables.size(); ++i) {
      const std::string name = "table-" + std::to_string(i) + ".uexp";
      const std::string at_path = pack + "/Game/CSV/Item/" + name;
      const std::string flat = pack + "/" + name;
      std::string why;
      FileDigest read;
      const bool copied =
          durability == Durability::WHOLE
              ? copy_file_with_metadata(tables[i]->path, at_path, why, &read, {}, Durability::WHOLE) &&
                    link_or_copy_whole(at_path, flat, why)
              : copy_file_with_metadata(tables[i]->path, at_path, why, &read) &&
                    copy_file_with_metadata(tables[i]->path, flat, why);
      if (!copied) {
        state.SkipWithError(why.c_str());
        return;
      }
      if (record_all_matches_to_file(at_path, pairs, record) > 0) {
        replaced += replace_using_record_file(at_path, record, flat, durability).modified_count;
      }
    }
  }
  state.counters["replaced"] = static_cast<double>(replaced);
}

// `cp` of every table into a folder in one command; then, for a safe copy, an fsync of
// each copy. The copies of the run before are still there, as the engine's rewrite has a
// table of the same size to replace: both pay for freeing the old file.
void copy_tables(benchmark::State& state, const std::vector<std::size_t>& sizes, bool sync) {
  const std::vector<const TableFile*> tables = tables_of(sizes);
  const std::string target = bench_folder() + "/copies";
  fs::create_directories(target);
  for (const TableFile* table : tables) {
    write_or_abort(target + "/" + fs::path(table->path).filename().string(), table->bytes);
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> args = {"cp"};
    for (const TableFile* table : tables) {
      args.push_back(table->path);
    }
    args.push_back(target);
    std::vector<char*> argv;
    for (std::string& arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    state.ResumeTiming();
    const pid_t child = ::fork();
    if (child == 0) {
      ::execvp("cp", argv.data());
      ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || status != 0) {
      state.SkipWithError("cp failed");
      return;
    }
    if (sync) {
      for (const TableFile* table : tables) {
        const std::string copy = target + "/" + fs::path(table->path).filename().string();
        const int fd = ::open(copy.c_str(), O_RDONLY);
        if (fd < 0 || ::fsync(fd) != 0) {
          state.SkipWithError("fsync failed");
        }
        ::close(fd);
      }
    }
  }
}

// The digit runs of one table, alone.
void digit_scan(benchmark::State& state, std::size_t mib, DigitScanPath path) {
  const std::string& bytes = table_file(mib, 0).bytes;
  std::size_t runs = 0;
  for (auto _ : state) {
    runs = 0;
    for_each_digit_run(bytes, [&](std::size_t, std::size_t) { ++runs; }, path);
    benchmark::DoNotOptimize(runs);
  }
  state.counters["runs_per_MiB"] = static_cast<double>(runs) / static_cast<double>(mib);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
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

void search(benchmark::State& state) {
  const std::string& root = search_tree();
  std::size_t found = 0;
  for (auto _ : state) {
    found = search_files_with_content_and_size(root, "/Game/CSV/Item").size();
  }
  state.counters["found"] = static_cast<double>(found);
}

void grep_search(benchmark::State& state) {
  const std::string command = "grep -rlF /Game/CSV/Item '" + search_tree() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("grep failed");
    }
  }
}

// The console report, plus the minimum of each benchmark's runs, kept for the ratios.
class MinimumReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
        minimum[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }

  std::map<std::string, double> minimum;  // milliseconds
};

struct TableSet {
  std::string name;
  std::vector<std::size_t> sizes;
  std::vector<std::size_t> rule_counts;
};

const std::vector<TableSet>& table_sets() {
  static const std::vector<TableSet> sets = {
      {"64+1+1MiB", {64, 1, 1}, {2000}},
      {"8MiB", {8}, {100, 2000, 10000}},
      {"64MiB", {64}, {100, 2000, 10000}},
  };
  return sets;
}

constexpr const char* MOSTLY_ABSENT = "engine/64MiB/10000rules-100-in-table";

std::string engine_name(const TableSet& set, std::size_t rule_count) {
  return "engine/" + set.name + "/" + std::to_string(rule_count) + "rules";
}

std::string stage_name(const TableSet& set, std::size_t rule_count, Durability durability) {
  return std::string(durability == Durability::WHOLE ? "stage/" : "stage-all-synced/") + set.name + "/" +
         std::to_string(rule_count) + "rules";
}

template <typename Function>
void add(const std::string& name, Function function) {
  benchmark::RegisterBenchmark(name.c_str(), function)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(REPETITIONS)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->DisplayAggregatesOnly();
}

void print_ratios(std::ostream& out, const std::map<std::string, double>& minimum) {
  const auto time = [&](const std::string& name) {
    const auto found = minimum.find(name);
    return found == minimum.end() ? 0.0 : found->second;
  };
  char line[256];
  out << "\nEngine stage (record + replace) against cp and a safe copy (cp + fsync) of the same tables,\n"
         "minimum of " << REPETITIONS << " runs each:\n";
  std::snprintf(line, sizeof line, "  %-12s %6s %10s %8s %12s %9s %13s\n", "tables", "rules", "engine ms", "cp ms",
                "cp+fsync ms", "engine/cp", "engine/safe");
  out << line;
  for (const TableSet& set : table_sets()) {
    const double cp = time("cp/" + set.name);
    const double safe = time("cp+fsync/" + set.name);
    for (const std::size_t rule_count : set.rule_counts) {
      const double engine = time(engine_name(set, rule_count));
      std::snprintf(line, sizeof line, "  %-12s %6zu %10.1f %8.1f %12.1f %9.2f %13.2f\n", set.name.c_str(),
                    rule_count, engine, cp, safe, cp > 0 ? engine / cp : 0.0, safe > 0 ? engine / safe : 0.0);
      out << line;
    }
  }
  out << "\nThe whole stage as step 5 runs it (both pack-folder copies, record, replace) against a safe copy\n"
         "of the same tables, minimum of " << REPETITIONS << " runs each:\n";
  std::snprintf(line, sizeof line, "  %-12s %6s %16s %14s %12s %11s %13s\n", "tables", "rules", "stage ms",
                "all synced ms", "cp+fsync ms", "stage/safe", "synced/safe");
  out << line;
  for (const TableSet& set : table_sets()) {
    const std::size_t rule_count = set.rule_counts.size() == 1 ? set.rule_counts[0] : 0;
    if (rule_count == 0) {
      continue;
    }
    const double safe = time("cp+fsync/" + set.name);
    const double stage = time(stage_name(set, rule_count, Durability::WHOLE));
    const double synced = time(stage_name(set, rule_count, Durability::DURABLE));
    std::snprintf(line, sizeof line, "  %-12s %6zu %16.1f %14.1f %12.1f %11.2f %13.2f\n", set.name.c_str(),
                  rule_count, stage, synced, safe, safe > 0 ? stage / safe : 0.0, safe > 0 ? synced / safe : 0.0);
    out << line;
  }
  const double few = time(engine_name(table_sets()[2], 100));
  const double many = time(engine_name(table_sets()[2], 10000));
  const double many_absent = time(MOSTLY_ABSENT);
  std::snprintf(line, sizeof line,
                "  64MiB: 10000 rules / 100 rules = %.2f; 10000 rules of which 100 in the table / 100 rules = %.2f"
                " (%.1f ms)\n",
                few > 0 ? many / few : 0.0, few > 0 ? many_absent / few : 0.0, many_absent);
  out << line;
}

}  // namespace

int main(int argc, char** argv) {
  // The repetitions of all benchmarks run in a shuffled order, so that a machine that gets
  // busier or quieter during the run weighs on every figure alike and the ratios hold.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());  // flags given on the command line come later and win
  int arg_count = static_cast<int>(args.size());
  benchmark::Initialize(&arg_count, args.data());
  for (const TableSet& set : table_sets()) {
    for (const std::size_t rule_count : set.rule_counts) {
      add(engine_name(set, rule_count), [sizes = set.sizes, pairs = rules(rule_count)](benchmark::State& state) {
        engine_stage(state, sizes, pairs);
      });
    }
    if (set.rule_counts.size() == 1) {  // the workload of the whole stage
      for (const Durability durability : {Durability::WHOLE, Durability::DURABLE}) {
        add(stage_name(set, set.rule_counts[0], durability),
            [sizes = set.sizes, pairs = rules(set.rule_counts[0]), durability](benchmark::State& state) {
              whole_stage(state, sizes, pairs, durability);
            });
      }
    }
    add("cp/" + set.name, [sizes = set.sizes](benchmark::State& state) { copy_tables(state, sizes, false); });
    add("cp+fsync/" + set.name, [sizes = set.sizes](benchmark::State& state) { copy_tables(state, sizes, true); });
  }
  // Many rules, few places: what the rules cost beyond the places they find.
  add(MOSTLY_ABSENT,
      [pairs = rules(10000, 100)](benchmark::State& state) { engine_stage(state, {64}, pairs); });
  for (const DigitScanPath path : digit_scan_paths()) {
    const std::string name = path == DigitScanPath::PORTABLE ? "portable" : path == DigitScanPath::SSE2 ? "sse2" : "neon";
    benchmark::RegisterBenchmark(("digit_scan/64MiB/" + name).c_str(),
                                 [path](benchmark::State& state) { digit_scan(state, 64, path); })
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("search", search)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("grep_search", grep_search)->Unit(benchmark::kMillisecond);

  // The report goes to the terminal through its own stream; std::cout, which the engine
  // prints its progress to, goes nowhere.
  std::ostream report(std::cout.rdbuf());
  NullBuffer null_buffer;
  std::streambuf* const console = std::cout.rdbuf(&null_buffer);
  MinimumReporter reporter;
  reporter.SetOutputStream(&report);
  reporter.SetErrorStream(&report);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(report, reporter.minimum);
  benchmark::Shutdown();
  std::cout.rdbuf(console);
  std::error_code ec;
  fs::remove_all(bench_folder(), ec);
  return 0;
}
