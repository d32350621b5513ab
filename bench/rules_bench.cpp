// Rule-file parsing and the duplicate check on large generated rule files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "rules/duplicate_check.h"
#include "rules/rule_parser.h"

namespace {

// Swallows everything written to it.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Sends std::cout to a NullBuffer while it lives: the parse echoes every rule.
class SilentOutput {
 public:
  SilentOutput() : old_(std::cout.rdbuf(&null_)) {}
  ~SilentOutput() { std::cout.rdbuf(old_); }
  SilentOutput(const SilentOutput&) = delete;
  SilentOutput& operator=(const SilentOutput&) = delete;

 private:
  NullBuffer null_;
  std::streambuf* old_;
};

// A folder under the temporary folder, removed with its content at the end.
class BenchFolder {
 public:
  BenchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/rosekit-bench-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
      std::abort();
    }
    path_ = name.data();
  }
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// `rules` rule lines in the three shapes, a comment every 50 lines, CR LF breaks on a
// quarter of them; every `duplicate_every`-th rule repeats an earlier new value (0: none).
std::string make_rule_file(std::size_t rules, std::size_t duplicate_every) {
  std::string text = "# generated rules\n";
  for (std::size_t i = 0; i < rules; ++i) {
    const std::size_t old_val = 1000000 + i * 7;
    std::size_t new_val = 5000000 + i;
    if (duplicate_every != 0 && i % duplicate_every == duplicate_every - 1) {
      new_val = 5000000 + i / 2;
    }
    const std::string a = std::to_string(old_val);
    const std::string b = std::to_string(new_val);
    switch (i % 3) {
      case 0:
        text += "[" + a + ", " + b + "],";
        break;
      case 1:
        text += a + " " + b;
        break;
      default:
        text += a + "," + b;
        break;
    }
    text += i % 4 == 0 ? "\r\n" : "\n";
    if (i % 50 == 49) {
      text += "  # section " + std::to_string(i / 50) + "\n";
    }
  }
  return text;
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void BM_ParseConfigFile(benchmark::State& state) {
  const BenchFolder folder;
  const std::string path = folder.file("rules.txt");
  const std::string bytes = make_rule_file(static_cast<std::size_t>(state.range(0)), 0);
  write_bytes(path, bytes);
  const SilentOutput silent;
  for (auto _ : state) {
    auto result = parse_config_file(path);
    benchmark::DoNotOptimize(result);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseConfigFile)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The check with one rule in ten a duplicate, answered with 2 (keep): reading,
// classification and both listings, no writing.
void BM_CheckDuplicatesKeep(benchmark::State& state) {
  const BenchFolder folder;
  const std::string path = folder.file("rules.txt");
  write_bytes(path, make_rule_file(static_cast<std::size_t>(state.range(0)), 10));
  const SilentOutput silent;
  for (auto _ : state) {
    std::istringstream answers("2\n");
    std::streambuf* const old = std::cin.rdbuf(answers.rdbuf());
    auto result = check_and_remove_duplicate_configs(path, false);
    std::cin.rdbuf(old);
    benchmark::DoNotOptimize(result);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CheckDuplicatesKeep)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The same, answered with 1: backup and rewrite included. The file is put back untimed.
void BM_CheckDuplicatesRemove(benchmark::State& state) {
  const BenchFolder folder;
  const std::string path = folder.file("rules.txt");
  const std::string bytes = make_rule_file(static_cast<std::size_t>(state.range(0)), 10);
  const SilentOutput silent;
  for (auto _ : state) {
    state.PauseTiming();
    write_bytes(path, bytes);
    std::istringstream answers("1\n");
    std::streambuf* const old = std::cin.rdbuf(answers.rdbuf());
    state.ResumeTiming();
    auto result = check_and_remove_duplicate_configs(path, false);
    state.PauseTiming();
    std::cin.rdbuf(old);
    state.ResumeTiming();
    benchmark::DoNotOptimize(result);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CheckDuplicatesRemove)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
