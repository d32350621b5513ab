#include "rules/shared_identifiers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace {

// The most identifiers, and the most rules of one identifier, that a warning lists.
constexpr std::size_t LISTED = 10;

// An identifier that several rules name: the identifiers of the list `named` (see below)
// from `from` to `to` are all its text, and `first_rule` is the lowest of their rules.
struct SharedRun {
  std::size_t first_rule;
  std::size_t from;
  std::size_t to;
};

}  // namespace

std::vector<std::string> shared_identifier_warnings(const ConfigPairs& config_pairs) {
  // Identifier i is the old value of rule i / 2 when i is even, else its new value.
  if (config_pairs.size() > UINT32_MAX / 2) {
    return {};
  }
  const std::uint32_t count = static_cast<std::uint32_t>(2 * config_pairs.size());
  const auto text_of = [&](std::uint32_t i) -> std::string_view {
    const ConfigPair& pair = config_pairs[i / 2];
    return i % 2 == 0 ? pair.old_val : pair.new_val;
  };
  // Only identifiers whose hash falls in a bucket that another identifier's hash fell in
  // too may share their text: two bits a bucket, at least 8 buckets an identifier, find
  // them without a sort of every identifier (whose comparisons would each fetch two
  // rules from far apart in memory).
  std::size_t buckets = 1 << 16;
  while (buckets < 8 * static_cast<std::size_t>(count)) {
    buckets *= 2;
  }
  const auto bucket_of = [&](std::uint32_t i) { return std::hash<std::string_view>{}(text_of(i)) & (buckets - 1); };
  std::vector<bool> seen(buckets);
  std::vector<bool> seen_twice(buckets);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t bucket = bucket_of(i);
    seen_twice[bucket] = seen_twice[bucket] || seen[bucket];
    seen[bucket] = true;
  }
  std::vector<std::uint32_t> named;  // those, by text and then by number: each text's rules in file order
  for (std::uint32_t i = 0; i < count; ++i) {
    if (seen_twice[bucket_of(i)]) {
      named.push_back(i);
    }
  }
  std::sort(named.begin(), named.end(), [&](std::uint32_t a, std::uint32_t b) {
    const std::string_view text_a = text_of(a);
    const std::string_view text_b = text_of(b);
    return text_a != text_b ? text_a < text_b : a < b;
  });
  std::vector<SharedRun> shared;
  for (std::size_t from = 0; from < named.size();) {
    std::size_t to = from + 1;
    bool several_rules = false;  // a rule that names one identifier twice shares it with nobody
    while (to < named.size() && text_of(named[to]) == text_of(named[from])) {
      several_rules |= named[to] / 2 != named[from] / 2;
      ++to;
    }
    if (several_rules) {
      shared.push_back({named[from] / 2, from, to});
    }
    from = to;
  }
  const std::size_t listed = std::min(shared.size(), LISTED);
  std::partial_sort(shared.begin(), shared.begin() + static_cast<std::ptrdiff_t>(listed), shared.end(),
                    [](const SharedRun& a, const SharedRun& b) { return a.first_rule < b.first_rule; });

  std::vector<std::string> lines;
  for (std::size_t s = 0; s < listed; ++s) {
    const SharedRun& run = shared[s];
    std::string line = "⚠ " + std::string(text_of(named[run.from])) + " 被多条规则使用: ";
    std::size_t rules = 0;
    std::size_t last_rule = SIZE_MAX;
    for (std::size_t i = run.from; i < run.to; ++i) {
      const std::size_t rule = named[i] / 2;
      if (rule == last_rule) {
        continue;
      }
      last_rule = rule;
      if (++rules <= LISTED) {
        line += (rules > 1 ? "、" : "") + describe_rule(config_pairs[rule]);
      }
    }
    if (rules > LISTED) {
      line += " 等共 " + std::to_string(rules) + " 条";
    }
    lines.push_back(line + "；后面的规则会改写前面规则的配对");
  }
  if (shared.size() > listed) {
    lines.push_back("⚠ 另有 " + std::to_string(shared.size() - listed) + " 个ID被多条规则使用，未逐一列出");
  }
  return lines;
}
