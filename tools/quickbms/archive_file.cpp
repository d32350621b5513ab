/*
 * Reads archives through a header that locates an index of entries, and writes new ones beside the
 * target before swapping them in. open_archive() decodes the header, then the index, and returns
 * the open descriptor with the entries. A writer is driven as begin(), add() per entry, then
 * commit(); the target stays untouched until the rename in commit(). Fallible steps return false
 * or nullopt with a reason in `why`, to which callers add the path as it passes up.
 */
#include "tools/quickbms/archive_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "tools/quickbms/crc32.h"

static_assert(sizeof(off_t) == 8, "archives over 2 GiB need a 64-bit off_t (_FILE_OFFSET_BITS=64)");

namespace {

// Bounds the copy buffer, so an entry of any size needs at most 1 MiB of memory.
constexpr std::size_t CHUNK_BYTES = 1u << 20;
constexpr std::string_view TEMPORARY_MARK = ".rkpak-tmp-";
constexpr std::size_t MAX_NAME_IN_TEMPORARY = 200;  // keeps the temporary name under NAME_MAX

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// Reads exactly `size` bytes at `offset`; false and the reason on an error or an early end.
bool read_exactly(int fd, std::uint64_t offset, char* buffer, std::size_t size, std::string& why) {
  std::size_t done = 0;
  while (done < size) {
    // pread() leaves the descriptor's own position alone, so reads at different offsets do not
    // disturb each other.
    const ssize_t got = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      why = "read failed: " + errno_text(errno);
      return false;
    }
    if (got == 0) {
      why = "file ended early (shorter than expected)";
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Writes at the descriptor's current position. write() may take only part of the data, so the loop
// goes on from what was taken.
bool write_all(int fd, const char* data, std::size_t size, std::string& why) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put < 0) {
      why = "write failed: " + errno_text(errno);
      return false;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// The folder part and the name part of a file path; the folder is "." for a bare name.
std::pair<std::string, std::string> split_path(const std::string& path) {
  // "a/b.pak" gives "a" and "b.pak"; "/b.pak" gives "/" and "b.pak", where a plain cut would leave
  // an empty folder.
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return {".", path};
  }
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

// The descriptor held so far is closed before the new one is taken over, so assigning an empty
// Fd() is a way to close early.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = other.release();
  }
  return *this;
}

// Hands over ownership without closing: the caller must close the result.
int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

std::string errno_text(int err) { return std::strerror(err); }

std::optional<OpenArchive> open_archive(const std::string& path, std::string& why) {
  OpenArchive archive;
  archive.fd = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!archive.fd.valid()) {
    why = "cannot open archive " + quoted(path) + ": " + errno_text(errno);
    return std::nullopt;
  }
  struct stat info {};
  // Type, size and mode come from the open descriptor, so they belong to the very file that is
  // read below.
  if (::fstat(archive.fd.get(), &info) != 0) {
    why = "cannot read archive " + quoted(path) + ": " + errno_text(errno);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    why = "archive " + quoted(path) + " is not a regular file";
    return std::nullopt;
  }
  archive.size = static_cast<std::uint64_t>(info.st_size);
  archive.mode = info.st_mode & 07777;
  // A file shorter than a header is not read; decode_header() then gets zero bytes along with the
  // true size.
  std::string header_bytes(ARCHIVE_HEADER_SIZE, '\0');
  if (archive.size >= ARCHIVE_HEADER_SIZE &&
      !read_exactly(archive.fd.get(), 0, header_bytes.data(), header_bytes.size(), why)) {
    why = "cannot read archive " + quoted(path) + ": " + why;
    return std::nullopt;
  }
  const auto header = decode_header(header_bytes, archive.size, why);
  if (!header) {
    why = "archive " + quoted(path) + ": " + why;
    return std::nullopt;
  }
  std::string index(static_cast<std::size_t>(header->index_size), '\0');
  if (!read_exactly(archive.fd.get(), header->index_offset, index.data(), index.size(), why)) {
    why = "cannot read archive " + quoted(path) + ": " + why;
    return std::nullopt;
  }
  auto entries = decode_index(index, *header, why);
  if (!entries) {
    why = "archive " + quoted(path) + ": " + why;
    return std::nullopt;
  }
  archive.entries = std::move(*entries);
  return archive;
}

// Computes the check sum while copying, so the data is read only once. 2.5 MiB pass as chunks of
// 1, 1 and 0.5 MiB; a size of 0 copies nothing and returns 0. On failure, part of the data may
// already be in `out`.
std::optional<std::uint32_t> copy_bytes(int in, std::uint64_t offset, std::uint64_t size, int out,
                                        std::string& why) {
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, CHUNK_BYTES)), '\0');
  std::uint32_t crc = 0;
  std::uint64_t done = 0;
  while (done < size) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, CHUNK_BYTES));
    if (!read_exactly(in, offset + done, buffer.data(), chunk, why)) {
      return std::nullopt;
    }
    crc = crc32_update(crc, buffer.data(), chunk);
    if (!write_all(out, buffer.data(), chunk, why)) {
      return std::nullopt;
    }
    done += chunk;
  }
  return crc;
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes,
                                           std::string& why) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0) {
    why = errno_text(errno);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    why = "not a regular file";
    return std::nullopt;
  }
  // Checked before the buffer is allocated; a file of exactly max_bytes is still accepted.
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    why = "larger than " + std::to_string(max_bytes) + " bytes";
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  if (!read_exactly(file.get(), 0, bytes.data(), bytes.size(), why)) {
    return std::nullopt;
  }
  return bytes;
}

bool make_folders(const std::string& path, std::string& why) {
  std::size_t end = 0;
  while (end != std::string::npos) {
    // Searching from end + 1 skips a leading slash: "/a/b" yields "/a", then "/a/b" when find()
    // returns npos, which also ends the loop.
    end = path.find('/', end + 1);
    const std::string prefix = path.substr(0, end);
    if (prefix.empty() || prefix.back() == '/') {
      continue;  // the root, or a doubled "/"
    }
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      // mkdir() can fail with another error on a folder that exists, for instance on a read-only
      // file system, so an existing folder is accepted. The error is saved because stat() may
      // overwrite errno.
      const int mkdir_error = errno;
      struct stat info {};
      if (::stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        why = errno_text(mkdir_error);
        return false;
      }
    }
  }
  // EEXIST was accepted above without a look at the type, so a plain file standing at `path` is
  // caught here.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    why = errno_text(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    why = errno_text(ENOTDIR);
    return false;
  }
  return true;
}

std::string archive_file_behind(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
    return path;
  }
  // Given a null buffer, realpath() allocates the result, which must be freed. A dangling link
  // cannot be resolved and is returned as it stands.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return path;
  }
  std::string file = resolved;
  std::free(resolved);
  return file;
}

// "/d/game.pak" gives "/d/.game.pak.rkpak-tmp-", to which mkstemp() adds six characters. The
// longest name is 1 + 200 + 11 + 6 = 218 bytes. Using the folder of the file behind `path` keeps
// both on one file system, which rename() needs.
std::string temporary_prefix(const std::string& path) {
  const auto [folder, name] = split_path(archive_file_behind(path));
  return folder + "/." + name.substr(0, MAX_NAME_IN_TEMPORARY) + std::string(TEMPORARY_MARK);
}

// Must not run while a writer is at work on the same path, because its live temporary matches as
// well.
std::vector<std::string> remove_leftover_temporaries(const std::string& path) {
  const auto [folder, prefix] = split_path(temporary_prefix(path));
  std::vector<std::string> removed;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return removed;
  }
  while (const dirent* item = ::readdir(dir)) {
    const std::string item_name = item->d_name;
    // The six extra characters are the suffix from mkstemp(); names of another length are left
    // alone.
    if (item_name.size() == prefix.size() + 6 && item_name.compare(0, prefix.size(), prefix) == 0) {
      const std::string item_path = folder + "/" + item_name;
      struct stat info {};
      if (::lstat(item_path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::unlink(item_path.c_str()) == 0) {
        removed.push_back(item_path);
      }
    }
  }
  ::closedir(dir);
  // readdir() promises no order, so sorting makes the result repeatable.
  std::sort(removed.begin(), removed.end());
  return removed;
}

// An empty temporary path means that begin() created no file, and after a commit the temporary
// name is gone. In between, the unfinished file is removed.
ArchiveWriter::~ArchiveWriter() {
  if (!temporary_path_.empty() && !committed_) {
    fd_ = Fd();
    ::unlink(temporary_path_.c_str());
  }
}

bool ArchiveWriter::begin(mode_t mode, std::string& why) {
  mode_ = mode;
  std::string name = temporary_prefix(path_) + "XXXXXX";
  fd_ = Fd(::mkstemp(name.data()));
  if (!fd_.valid()) {
    why = "cannot create a temporary file beside " + quoted(path_) + ": " + errno_text(errno);
    return false;
  }
  // Recorded before the first write, so the destructor removes the file even when that write
  // fails.
  temporary_path_ = name;
  // Zeros hold the header's place until commit() knows the entry count and where the index lies.
  const std::string placeholder(ARCHIVE_HEADER_SIZE, '\0');
  if (!write_all(fd_.get(), placeholder.data(), placeholder.size(), why)) {
    why = "cannot write " + quoted(temporary_path_) + ": " + why;
    return false;
  }
  return true;
}

bool ArchiveWriter::add(const std::string& entry_path, int source, std::uint64_t offset,
                        std::uint64_t size, std::optional<std::uint32_t> expected_crc,
                        std::string& why) {
  // This check and the next come before any byte is copied, so a refusal here leaves the file and
  // the entry list unchanged.
  if (const std::string reason = check_entry_path(entry_path); !reason.empty()) {
    why = "cannot store " + quoted(entry_path) + ": " + reason;
    return false;
  }
  if (entries_.size() >= MAX_ENTRY_COUNT) {
    why = "more than " + std::to_string(MAX_ENTRY_COUNT) + " entries";
    return false;
  }
  // A failure from here on may leave bytes in the file that data_end_ does not count. Later
  // offsets would then be wrong, so the writer must be given up.
  const auto crc = copy_bytes(source, offset, size, fd_.get(), why);
  if (!crc) {
    why = "cannot copy " + quoted(entry_path) + " into " + quoted(temporary_path_) + ": " + why;
    return false;
  }
  if (expected_crc && *expected_crc != *crc) {
    why = "entry " + quoted(entry_path) + " is damaged (check sum mismatch)";
    return false;
  }
  // With data_end_ at 100, an entry of 50 bytes is recorded at offset 100 and the next one at 150.
  entries_.push_back({entry_path, data_end_, size, *crc});
  data_end_ += size;
  return true;
}

bool ArchiveWriter::commit(std::string& why) {
  const std::string index = encode_index(entries_);
  ArchiveHeader header;
  header.entry_count = static_cast<std::uint32_t>(entries_.size());
  header.index_offset = data_end_;
  header.index_size = index.size();
  header.index_crc = crc32(index);
  const std::string head = encode_header(header);
  // The file position still stands behind the last entry, which is the index_offset put in the
  // header.
  if (!write_all(fd_.get(), index.data(), index.size(), why)) {
    why = "cannot write " + quoted(temporary_path_) + ": " + why;
    return false;
  }
  // pwrite() fills in the header at offset 0 over the placeholder; a short write counts as
  // failure.
  if (::pwrite(fd_.get(), head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) {
    why = "cannot write " + quoted(temporary_path_) + ": " + errno_text(errno);
    return false;
  }
  // Shared storage on Android refuses to change permission bits and has no use for them;
  // the archive is complete without them, so a refusal is no failure.
  std::ignore = ::fchmod(fd_.get(), mode_);
  // The data must reach the disk before the rename, or a power cut could leave the final name on
  // an incomplete archive.
  if (::fsync(fd_.get()) != 0) {
    why = "cannot write " + quoted(temporary_path_) + ": " + errno_text(errno);
    return false;
  }
  // close() can report a late write error, so it is checked. release() comes first so that the Fd
  // does not close the same number again.
  if (::close(fd_.release()) != 0) {
    why = "cannot write " + quoted(temporary_path_) + ": " + errno_text(errno);
    return false;
  }
  // Replaces the target in one step: whoever opens the path gets either the old archive or the
  // complete new one.
  if (::rename(temporary_path_.c_str(), path_.c_str()) != 0) {
    why = "cannot replace " + quoted(path_) + ": " + errno_text(errno);
    return false;
  }
  // Set only after the rename, so each earlier failure leaves the temporary for the destructor to
  // remove.
  committed_ = true;
  // Makes the rename itself durable. Some file systems (Android's shared storage) refuse to
  // sync a folder; the new archive is in place either way, so a failure here changes nothing.
  const Fd folder(::open(split_path(path_).first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) {
    std::ignore = ::fsync(folder.get());
  }
  return true;
}
