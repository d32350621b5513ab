// Archive files on disk: opening and checking an archive, copying entry data with its check
// sum, and writing a new archive that replaces the old one in a single rename.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/quickbms/archive_format.h"

// An open file descriptor, closed when the guard ends.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// The system's text for the error number `err`.
std::string errno_text(int err);

// An archive opened for reading, its header and index checked.
struct OpenArchive {
  Fd fd;
  std::uint64_t size = 0;
  mode_t mode = 0;  // permission bits of the archive file
  std::vector<ArchiveEntry> entries;
};

// Opens the archive at `path` and checks its header and index (not the entries' data); no
// value and the reason when it is missing, unreadable, truncated or damaged.
[[nodiscard]] std::optional<OpenArchive> open_archive(const std::string& path, std::string& why);

// Copies `size` bytes from `in` at `offset` to the current position of `out`; the CRC-32 of
// the bytes, or no value and the reason ("reading" or "writing" failed, or `in` was shorter).
[[nodiscard]] std::optional<std::uint32_t> copy_bytes(int in, std::uint64_t offset,
                                                      std::uint64_t size, int out,
                                                      std::string& why);

// The bytes of the file at `path` when it is a regular file of at most `max_bytes`; no value
// and the reason otherwise.
[[nodiscard]] std::optional<std::string> read_small_file(const std::string& path,
                                                         std::size_t max_bytes, std::string& why);

// Creates `path` and its missing parents as folders; false and the reason on failure.
[[nodiscard]] bool make_folders(const std::string& path, std::string& why);

// The file an archive path names: the file a symbolic link leads to, or the path itself.
// A writer rewrites that file, in its own folder, and a link stays a link.
std::string archive_file_behind(const std::string& path);

// Prefix of the temporary file names of ArchiveWriter for the archive `path`, folder
// included (the folder of the file behind a link).
std::string temporary_prefix(const std::string& path);

// Removes temporary files that an interrupted writer left beside the archive `path`; returns
// their names.
std::vector<std::string> remove_leftover_temporaries(const std::string& path);

// Writes a new archive into a temporary file beside `path`, then replaces `path` with it by
// one rename, so that `path` holds the old or the new archive at every moment. The temporary
// file is removed when the writer ends without commit().
class ArchiveWriter {
 public:
  explicit ArchiveWriter(const std::string& path) : path_(archive_file_behind(path)) {}
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Creates the temporary file; the new archive gets the permission bits `mode`.
  [[nodiscard]] bool begin(mode_t mode, std::string& why);

  // Appends an entry whose data are `size` bytes of `source` at `offset`. With
  // `expected_crc`, data with another check sum are refused as damaged.
  [[nodiscard]] bool add(const std::string& entry_path, int source, std::uint64_t offset,
                         std::uint64_t size, std::optional<std::uint32_t> expected_crc,
                         std::string& why);

  // Writes index and header, flushes the file to the disk and renames it over `path`.
  [[nodiscard]] bool commit(std::string& why);

  const std::string& temporary_path() const { return temporary_path_; }

 private:
  const std::string path_;
  std::string temporary_path_;
  Fd fd_;
  mode_t mode_ = 0;
  std::uint64_t data_end_ = ARCHIVE_HEADER_SIZE;
  std::vector<ArchiveEntry> entries_;
  bool committed_ = false;
};
