// A PAK the tool knows: one whose bytes are exactly those that the journal's last proved
// write-back left in it. The journal keeps, with that proof, how many entries the PAK
// holds and the paths of every item table found in it, so that a later run unpacks those
// tables alone instead of the whole PAK. Anything that differs sends the run back to the
// whole unpack and the search by content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the journal's proof tells of a PAK whose bytes it still holds.
struct KnownPak {
  std::uint64_t entries = 0;
  std::vector<std::string> tables;  // every item table in it, by its path in the unpack folder
};

// Why a PAK is not known, in a few words for the line that says the whole PAK is unpacked.
inline constexpr std::string_view NO_PROOF_OF_PAK = "没有此PAK的写入记录";
inline constexpr std::string_view PAK_NOT_AS_PROVED = "PAK 与上次写入的不同";
inline constexpr std::string_view PAK_UNREADABLE = "PAK 读取失败";
inline constexpr std::string_view TABLES_NOT_AS_PROVED = "物品表与上次的不同";
inline constexpr std::string_view TABLES_NOT_UNPACKED = "只解出物品表失败";

// The proof of the journal at `journal_path` when it is a proof of a write-back into `pak`
// (the path as chosen) with its entries and item tables, and `pak` holds exactly the
// bytes it proved: the same size, then the same digest of every byte, read once. Nothing
// otherwise, with `why` (one of the texts above).
std::optional<KnownPak> known_pak(const std::string& pak, const std::string& journal_path, std::string& why);

// Whether the file at `path` is an item table by the rule of the table search: a regular
// file of at least ITEM_TABLE_MIN_SIZE_KB KiB that holds ITEM_TABLE_PATTERN.
bool is_item_table(const std::string& path);

// Unpacks the tables of `known` alone from `pak` into `folder` with the archive tool's
// unpack script and a filter of their names, under the time limit of the PAK; true when
// it ran well and each table is there and still an item table. Otherwise false, with
// `why`; what it unpacked stays in `folder` for the caller to clear. Prints nothing.
bool unpack_known_tables(const std::string& pak, const KnownPak& known, const std::string& folder,
                         std::string& why);

// What the unpack step of this run left in the unpack folder: the PAK's entries, taken
// from the proof when it unpacked the known tables alone, or counted after the whole
// unpack. Step 4 notes it; the write-back takes it for its time limit and its proof.
void note_unpacked_entries(const std::string& pak, std::uint64_t entries);

// The entries noted for `pak`; without a note (no unpack step for it this run), the files
// in the unpack folder.
std::uint64_t unpacked_entries(const std::string& pak);

// The item tables in the unpack folder, by their paths there. After a write-back that
// wrote nothing but tables found there, they are every item table of the PAK it left.
std::vector<std::string> unpacked_item_tables();
