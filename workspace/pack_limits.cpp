#include "workspace/pack_limits.h"

#include <algorithm>
#include <climits>

#include <sys/stat.h>

int pack_time_limit_seconds(int base_seconds, std::uint64_t pak_bytes, std::uint64_t entries) {
  const std::uint64_t base = static_cast<std::uint64_t>(std::max(base_seconds, 1));
  // A part of a step counts as its part: a PAK just over a step is not cut at that step's
  // limit. Past these counts the limit is the largest anyway; below them nothing overflows.
  const auto steps_of = [base](std::uint64_t amount, std::uint64_t step) {
    amount = std::min<std::uint64_t>(amount, step << 24);
    return amount / step * base + amount % step * base / step;
  };
  const std::uint64_t seconds = base + steps_of(entries, ENTRIES_PER_BASE) + steps_of(pak_bytes, BYTES_PER_BASE);
  return static_cast<int>(std::min<std::uint64_t>(seconds, INT_MAX));
}

int pack_time_limit(const std::string& pak, std::uint64_t entries) {
  struct stat info;
  const std::uint64_t size = ::stat(pak.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  return pack_time_limit_seconds(PACK_TIMEOUT_SECONDS, size, entries);
}

bool refuses_files_over_4gib(std::string_view output) { return output.find("quickbms_4gb_files") != std::string_view::npos; }

std::vector<std::string> archive_tool_advice(const LimitedRun& run, int limit_seconds) {
  std::vector<std::string> advice;
  if (refuses_files_over_4gib(run.output_tail)) {
    advice.push_back("提示: 这个PAK超过4GB，打包工具的标准版处理不了");
    advice.push_back("  请换用打包工具的4GB版(quickbms_4gb_files)，放在 quickbms 的位置后重试");
  } else if (run.outcome == LimitedRun::Outcome::TimedOut) {
    advice.push_back("提示: 打包工具 " + std::to_string(limit_seconds) + " 秒内没有结束，已被停止");
    advice.push_back("  请关掉其他应用、保持屏幕常亮后重试；仍超时请检查PAK是否完好");
  }
  return advice;
}
