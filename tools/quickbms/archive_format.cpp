#include "tools/quickbms/archive_format.h"

#include <algorithm>
#include <unordered_set>

#include "tools/quickbms/crc32.h"

namespace {

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xffu);
  }
}

std::uint64_t get_le(std::string_view bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

std::string quoted(std::string_view path) { return "\"" + std::string(path) + "\""; }

}  // namespace

std::string check_entry_path(std::string_view path) {
  if (path.empty()) {
    return "empty path";
  }
  if (path.size() > MAX_ENTRY_PATH_BYTES) {
    return "path longer than " + std::to_string(MAX_ENTRY_PATH_BYTES) + " bytes";
  }
  if (path.front() == '/') {
    return "absolute path";
  }
  if (path.find('\0') != std::string_view::npos) {
    return "NUL byte in path";
  }
  if (path.find('\\') != std::string_view::npos) {
    return "backslash in path";
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view name = path.substr(start, slash - start);
    if (name.empty()) {
      return "empty name in path";
    }
    if (name == "." || name == "..") {
      return "\"" + std::string(name) + "\" in path";
    }
    start = slash + 1;
  }
  return "";
}

std::string encode_header(const ArchiveHeader& header) {
  std::string out(ARCHIVE_MAGIC);
  put_le(out, ARCHIVE_VERSION, 2);
  put_le(out, 0, 2);
  put_le(out, header.entry_count, 4);
  put_le(out, header.index_offset, 8);
  put_le(out, header.index_size, 8);
  put_le(out, header.index_crc, 4);
  put_le(out, crc32(out), 4);
  return out;
}

std::optional<ArchiveHeader> decode_header(std::string_view bytes, std::uint64_t file_size,
                                           std::string& why) {
  if (file_size < ARCHIVE_HEADER_SIZE || bytes.size() < ARCHIVE_HEADER_SIZE) {
    why = "not an RKPAK archive: " + std::to_string(file_size) + " bytes, shorter than the " +
          std::to_string(ARCHIVE_HEADER_SIZE) + "-byte header";
    return std::nullopt;
  }
  if (bytes.substr(0, ARCHIVE_MAGIC.size()) != ARCHIVE_MAGIC) {
    why = "not an RKPAK archive (wrong magic bytes)";
    return std::nullopt;
  }
  const auto version = get_le(bytes, 8, 2);
  if (version != ARCHIVE_VERSION) {
    why = "unsupported RKPAK version " + std::to_string(version) + " (this tool reads version " +
          std::to_string(ARCHIVE_VERSION) + ")";
    return std::nullopt;
  }
  if (get_le(bytes, 36, 4) != crc32(bytes.substr(0, 36))) {
    why = "damaged archive header (check sum mismatch)";
    return std::nullopt;
  }
  if (get_le(bytes, 10, 2) != 0) {
    why = "unsupported RKPAK flags " + std::to_string(get_le(bytes, 10, 2));
    return std::nullopt;
  }
  ArchiveHeader header;
  header.entry_count = static_cast<std::uint32_t>(get_le(bytes, 12, 4));
  header.index_offset = get_le(bytes, 16, 8);
  header.index_size = get_le(bytes, 24, 8);
  header.index_crc = static_cast<std::uint32_t>(get_le(bytes, 32, 4));
  if (header.index_offset < ARCHIVE_HEADER_SIZE || header.index_offset > file_size ||
      header.index_size > file_size - header.index_offset) {
    const std::uint64_t end = header.index_offset + header.index_size;
    if (header.index_offset >= ARCHIVE_HEADER_SIZE && end >= header.index_offset) {
      why = "truncated archive: " + std::to_string(file_size) + " bytes, the index ends at " +
            std::to_string(end);
    } else {
      why = "damaged archive header (index outside the file)";
    }
    return std::nullopt;
  }
  if (header.index_offset + header.index_size != file_size) {
    why =
        "damaged archive: " + std::to_string(file_size - header.index_offset - header.index_size) +
        " unexpected bytes after the index";
    return std::nullopt;
  }
  if (header.index_size > MAX_INDEX_BYTES) {
    why = "damaged archive header (index of " + std::to_string(header.index_size) + " bytes)";
    return std::nullopt;
  }
  if (header.entry_count > MAX_ENTRY_COUNT ||
      header.index_size < std::uint64_t{header.entry_count} * INDEX_RECORD_FIXED_SIZE) {
    why = "damaged archive header (entry count " + std::to_string(header.entry_count) + ")";
    return std::nullopt;
  }
  return header;
}

std::string encode_index(const std::vector<ArchiveEntry>& entries) {
  std::string out;
  for (const auto& entry : entries) {
    put_le(out, entry.offset, 8);
    put_le(out, entry.size, 8);
    put_le(out, entry.crc, 4);
    put_le(out, entry.path.size(), 2);
    out += entry.path;
  }
  return out;
}

std::optional<std::vector<ArchiveEntry>> decode_index(std::string_view index,
                                                      const ArchiveHeader& header,
                                                      std::string& why) {
  if (index.size() != header.index_size) {
    why = "truncated archive index";
    return std::nullopt;
  }
  if (crc32(index) != header.index_crc) {
    why = "damaged archive index (check sum mismatch)";
    return std::nullopt;
  }
  std::vector<ArchiveEntry> entries;
  entries.reserve(header.entry_count);
  std::unordered_set<std::string_view> seen;
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < header.entry_count; ++i) {
    if (index.size() - at < INDEX_RECORD_FIXED_SIZE) {
      why = "damaged archive index (record " + std::to_string(i + 1) + " cut short)";
      return std::nullopt;
    }
    ArchiveEntry entry;
    entry.offset = get_le(index, at, 8);
    entry.size = get_le(index, at + 8, 8);
    entry.crc = static_cast<std::uint32_t>(get_le(index, at + 16, 4));
    const auto path_size = static_cast<std::size_t>(get_le(index, at + 20, 2));
    at += INDEX_RECORD_FIXED_SIZE;
    if (index.size() - at < path_size) {
      why = "damaged archive index (path of record " + std::to_string(i + 1) + " cut short)";
      return std::nullopt;
    }
    const std::string_view path = index.substr(at, path_size);
    at += path_size;
    if (const std::string reason = check_entry_path(path); !reason.empty()) {
      why = "unsafe entry path " + quoted(path) + ": " + reason;
      return std::nullopt;
    }
    if (entry.offset < ARCHIVE_HEADER_SIZE || entry.offset > header.index_offset ||
        entry.size > header.index_offset - entry.offset) {
      why = "damaged archive index (data of " + quoted(path) + " outside the data area)";
      return std::nullopt;
    }
    if (!seen.insert(path).second) {
      why = "damaged archive index (" + quoted(path) + " stored twice)";
      return std::nullopt;
    }
    entry.path = std::string(path);
    entries.push_back(std::move(entry));
  }
  if (at != index.size()) {
    why = "damaged archive index (" + std::to_string(index.size() - at) + " bytes left over)";
    return std::nullopt;
  }
  return entries;
}
