// Layout of the RKPAK archive, shared by the reader and the writer.
//
// Every integer is little-endian. An archive is a header, the entries' data, then the index:
//
//   header, 40 bytes at offset 0:
//      0  magic "RKPAK\0\r\n" (8 bytes)
//      8  u16 format version, 1
//     10  u16 flags, 0 (an archive with other flags is refused)
//     12  u32 entry count
//     16  u64 index offset: where the data area ends and the index begins
//     24  u64 index size in bytes
//     32  u32 CRC-32 of the index bytes
//     36  u32 CRC-32 of header bytes 0 to 35
//   data: the entries' bytes, from offset 40 up to the index offset
//   index: one record per entry, in stored order, 22 bytes plus the path:
//      0  u64 offset of the entry's data in the archive
//      8  u64 size of the entry's data
//     16  u32 CRC-32 of the entry's data
//     20  u16 path length, then the path: UTF-8, relative, "/" between names
//
// The archive ends with its index: file size = index offset + index size. The data of every
// entry lies inside the data area; stored paths are unique and pass check_entry_path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view ARCHIVE_MAGIC{"RKPAK\0\r\n", 8};
inline constexpr std::uint16_t ARCHIVE_VERSION = 1;
inline constexpr std::size_t ARCHIVE_HEADER_SIZE = 40;
inline constexpr std::size_t INDEX_RECORD_FIXED_SIZE = 22;
inline constexpr std::size_t MAX_ENTRY_PATH_BYTES = 4095;
inline constexpr std::uint32_t MAX_ENTRY_COUNT = 1u << 24;
inline constexpr std::uint64_t MAX_INDEX_BYTES = 512u << 20;

// One stored file: where its data lies, how long it is, its check sum and its relative path.
struct ArchiveEntry {
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

// The fields of the header that vary.
struct ArchiveHeader {
  std::uint32_t entry_count = 0;
  std::uint64_t index_offset = ARCHIVE_HEADER_SIZE;
  std::uint64_t index_size = 0;
  std::uint32_t index_crc = 0;
};

// Why `path` may not be stored, or "" when it is a safe relative path: not empty, at most
// MAX_ENTRY_PATH_BYTES, no leading "/", no empty, "." or ".." name, no NUL or backslash.
[[nodiscard]] std::string check_entry_path(std::string_view path);

// The 40 header bytes for `header`.
[[nodiscard]] std::string encode_header(const ArchiveHeader& header);

// The header in the first ARCHIVE_HEADER_SIZE bytes of `bytes`, checked against an archive of
// `file_size` bytes; no value and the reason when it is not a valid header.
[[nodiscard]] std::optional<ArchiveHeader> decode_header(std::string_view bytes,
                                                         std::uint64_t file_size, std::string& why);

// The index bytes for `entries`.
[[nodiscard]] std::string encode_index(const std::vector<ArchiveEntry>& entries);

// The entries of `index` (the index bytes that `header` describes); no value and the reason
// when the index is damaged or describes an unsafe or impossible entry.
[[nodiscard]] std::optional<std::vector<ArchiveEntry>> decode_index(std::string_view index,
                                                                    const ArchiveHeader& header,
                                                                    std::string& why);
