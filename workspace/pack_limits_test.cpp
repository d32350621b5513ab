#include "workspace/pack_limits.h"

#include <climits>
#include <cstdint>

#include <gtest/gtest.h>

#include "tests/test_util.h"

TEST(PackTimeLimit, GrowsWithThePaksSizeAndEntries) {
  constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
  constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
  const struct {
    int base;
    std::uint64_t bytes;
    std::uint64_t entries;
    int limit;
  } cases[] = {
      {120, 0, 0, 120},                // nothing known: the base
      {120, 16 * MiB, 429, 122},       // a small PAK: barely more
      {120, 2 * GiB, 0, 240},          // one step of size
      {120, 3 * GiB, 0, 300},          // a part of a step counts too
      {120, 0, 20000, 240},            // one step of entries
      {120, 0, 60000, 480},            // a game's PAK: 90 s on a slow phone, well inside
      {120, 4 * GiB, 60000, 720},      // both add up
      {2, 8 * MiB, 30, 2},             // a test build's base stays short for small PAKs
      {2, 4 * GiB, 60000, 12},
      {0, 0, 0, 1},                    // never no time at all
      {120, UINT64_MAX, UINT64_MAX, INT_MAX},  // no overflow: the largest limit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.limit, pack_time_limit_seconds(c.base, c.bytes, c.entries))
        << c.base << " s, " << c.bytes << " bytes, " << c.entries << " entries";
  }
}

TEST(PackTimeLimit, ReadsThePaksSize) {
  ScopedTempDir dir;
  write_file(dir / "small.pak", std::string(1000, 'x'));
  // The test build's base (2 s) with a small PAK: the entries alone add to it.
  EXPECT_EQ(pack_time_limit_seconds(PACK_TIMEOUT_SECONDS, 1000, 40000), pack_time_limit(dir / "small.pak", 40000));
  EXPECT_EQ(3 * PACK_TIMEOUT_SECONDS, pack_time_limit(dir / "small.pak", 40000));
  EXPECT_EQ(PACK_TIMEOUT_SECONDS, pack_time_limit(dir / "missing.pak", 0));
}

TEST(ArchiveToolAdvice, ExplainsATimeOutAndTheRefusalOfLargeFiles) {
  const auto run = [](LimitedRun::Outcome outcome, int status, std::string tail) {
    LimitedRun r;
    r.outcome = outcome;
    r.status = status;
    r.output_tail = std::move(tail);
    return r;
  };
  const std::string refusal =
      "Error: the file is bigger than 4GB, use quickbms_4gb_files\n  coverage file 0     0%   0   0\n";
  const struct {
    LimitedRun run;
    std::string first_line;  // empty: no advice
  } cases[] = {
      {run(LimitedRun::Outcome::TimedOut, 0, "- 12 files found\n"), "提示: 打包工具 480 秒内没有结束，已被停止"},
      {run(LimitedRun::Outcome::Finished, 1, refusal), "提示: 这个PAK超过4GB，打包工具的标准版处理不了"},
      {run(LimitedRun::Outcome::TimedOut, 0, refusal), "提示: 这个PAK超过4GB，打包工具的标准版处理不了"},
      {run(LimitedRun::Outcome::Finished, 1, "Error: unsupported compression\n"), ""},
      {run(LimitedRun::Outcome::Finished, 0, "- 3 files reimported\n"), ""},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> advice = archive_tool_advice(c.run, 480);
    if (c.first_line.empty()) {
      EXPECT_TRUE(advice.empty()) << c.run.output_tail;
      continue;
    }
    ASSERT_EQ(2u, advice.size()) << c.run.output_tail;
    EXPECT_EQ(c.first_line, advice[0]);
  }
  EXPECT_NE(std::string::npos, archive_tool_advice(cases[1].run, 480)[1].find("4GB版"));
}
