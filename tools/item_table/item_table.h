// Seeded item tables shaped like the game's: a name table of identifiers, each laid out
// as a 4-byte little-endian length, the ASCII digits, a NUL and a 4-byte hash, between
// binary filler that holds other numbers and numbers containing the identifiers.
// Used by the benchmarks and the sample workspace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ItemTableSpec {
  std::uint64_t seed = 1;
  std::size_t size_bytes = 4u << 20;  // the table is cut or filled to exactly this size
  std::vector<std::string> ids;       // decimal identifiers to lay out in the name table
  int entries_per_id = 2;             // name-table entries per identifier
  // Numbers in the filler: about this many runs of digits per MiB, 3.3 digits long on
  // average. 0 leaves the filler free of digits, but for a number every 4 KiB.
  std::size_t digit_runs_per_mib = 0;
};

// `count` distinct identifiers of 5 to 8 digits; about one in eight ends in "00".
std::vector<std::string> make_item_ids(std::uint64_t seed, std::size_t count);

// An item table for `spec`; it contains "/Game/CSV/Item".
std::string make_item_table(const ItemTableSpec& spec);

// Appends one name-table entry for `id` with the given hash.
void append_name_entry(std::string& out, const std::string& id, std::uint32_t hash);
