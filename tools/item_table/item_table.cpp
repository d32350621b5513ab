#include "tools/item_table/item_table.h"

#include <algorithm>
#include <random>
#include <set>

namespace {

void append_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xff);
  }
}

// Random bytes that never form an ASCII digit, so numbers stand only where placed.
void append_plain_filler(std::string& out, std::mt19937_64& rng, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    char c = static_cast<char>(rng() & 0xff);
    if (c >= '0' && c <= '9') {
      c = static_cast<char>(c + 0x40);
    }
    out += c;
  }
}

// `count` bytes of filler: plain bytes, with short numbers at the density of `spec`.
void append_filler(std::string& out, std::mt19937_64& rng, std::size_t count, const ItemTableSpec& spec) {
  if (spec.digit_runs_per_mib == 0) {
    append_plain_filler(out, rng, count);
    return;
  }
  // A run of 1 to 6 digits (3.3 on average) after a stretch of plain bytes whose mean
  // length makes up the rest of the space a run takes.
  const double space = static_cast<double>(1u << 20) / static_cast<double>(spec.digit_runs_per_mib);
  const auto mean_gap = static_cast<std::uint64_t>(std::max(1.0, space - 3.3));
  const std::size_t end = out.size() + count;
  while (out.size() < end) {
    append_plain_filler(out, rng, std::min<std::size_t>(1 + rng() % (2 * mean_gap), end - out.size()));
    std::size_t digits = 1 + rng() % 5 + (rng() % 10 < 3 ? 1 : 0);
    for (; digits > 0 && out.size() < end; --digits) {
      out += static_cast<char>('0' + rng() % 10);
    }
  }
}

}  // namespace

std::vector<std::string> make_item_ids(std::uint64_t seed, std::size_t count) {
  std::mt19937_64 rng(seed);
  std::set<std::string> seen;
  std::vector<std::string> ids;
  while (ids.size() < count) {
    const int digits = 5 + static_cast<int>(rng() % 4);
    std::uint64_t low = 1;
    for (int i = 1; i < digits; ++i) {
      low *= 10;
    }
    std::uint64_t value = low + rng() % (low * 9);
    if (rng() % 8 == 0) {
      value = value / 100 * 100;
    }
    std::string id = std::to_string(value);
    if (seen.insert(id).second) {
      ids.push_back(std::move(id));
    }
  }
  return ids;
}

void append_name_entry(std::string& out, const std::string& id, std::uint32_t hash) {
  append_u32(out, static_cast<std::uint32_t>(id.size() + 1));
  out += id;
  out += '\0';
  append_u32(out, hash);
}

std::string make_item_table(const ItemTableSpec& spec) {
  std::mt19937_64 rng(spec.seed);
  std::string out;
  out.reserve(spec.size_bytes + 64);
  const std::string header = "/Game/CSV/Item/ItemTable.ItemTable";
  append_u32(out, static_cast<std::uint32_t>(header.size() + 1));
  out += header;
  out += '\0';

  // Name-table entries, spread over the table between stretches of filler.
  std::vector<const std::string*> entries;
  for (const auto& id : spec.ids) {
    for (int i = 0; i < spec.entries_per_id; ++i) {
      entries.push_back(&id);
    }
  }
  std::shuffle(entries.begin(), entries.end(), rng);
  const std::size_t gap = entries.empty() ? 0 : spec.size_bytes / (entries.size() + 1) / 2;
  for (const std::string* id : entries) {
    if (out.size() >= spec.size_bytes) {
      break;
    }
    append_name_entry(out, *id, static_cast<std::uint32_t>(rng()));
    append_filler(out, rng, rng() % (gap + 1), spec);
    switch (rng() % 4) {
      case 0:  // a number that contains the identifier
        out += std::to_string(rng() % 9 + 1) + *id + std::to_string(rng() % 10);
        break;
      case 1:  // an unrelated number
        out += std::to_string(rng() % 100000000);
        break;
      default:
        break;
    }
    append_plain_filler(out, rng, 1);
  }
  while (out.size() < spec.size_bytes) {
    append_filler(out, rng, std::min<std::size_t>(4096, spec.size_bytes - out.size()), spec);
    if (out.size() + 12 < spec.size_bytes) {
      out += std::to_string(rng() % 10000000);
      append_plain_filler(out, rng, 1);
    }
  }
  out.resize(spec.size_bytes);
  return out;
}
