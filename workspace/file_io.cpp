#include "workspace/file_io.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "console/unicode_text.h"
#include "workspace/fd.h"
#include "workspace/folders.h"
#include "workspace/paths.h"
#include "workspace/stream_digest.h"

namespace {

constexpr std::size_t CHUNK_SIZE = 1 << 16;

// Bytes go out, and come back for the check, in pieces of this size.
constexpr std::size_t STREAM_BUFFER_SIZE = 256 * 1024;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The tool's temporaries are hidden and carry its name, so that no name a user gives a
// file is taken for one: ".{name}.rosekit-tmp-XXXXXX".
constexpr std::string_view TEMPORARY_START = ".";
constexpr std::string_view TEMPORARY_MARK = ".rosekit-tmp-";
constexpr std::size_t TEMPORARY_LETTERS = 6;  // the XXXXXX that mkstemp fills

// A name too long to fit is shortened with "~" and this many hex digits of its hash.
constexpr std::size_t HASH_DIGITS = 16;

// The name pattern of the temporary for `path`, in its folder.
std::string temporary_pattern(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, name_start) + std::string(TEMPORARY_START) +
         temporary_stem_for(std::string_view(path).substr(name_start)) + std::string(TEMPORARY_MARK) +
         std::string(TEMPORARY_LETTERS, 'X');
}

// Opens `path` for reading when it is a regular file, with its status in `info`, or gives
// -1 and the reason. Any other kind is not opened at all; should the path change after
// the test, the open does not wait for a FIFO's writer and what it opened is tested again.
int open_regular_file(const std::string& path, struct stat& info, std::string& why) {
  if (::stat(path.c_str(), &info) != 0) {
    why = describe_errno(errno, path);
    return -1;
  }
  if (S_ISREG(info.st_mode)) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
      why = describe_errno(errno, path);
      return -1;
    }
    if (S_ISREG(info.st_mode)) {
      return fd.release();
    }
  }
  why = S_ISDIR(info.st_mode) ? describe_errno(EISDIR, path)
                              : describe_path_failure("不是普通文件", path);
  return -1;
}

int open_regular_file(const std::string& path, std::string& why) {
  struct stat info;
  return open_regular_file(path, info, why);
}

// Reads up to `size` bytes into `buffer`, again after an interruption; -1 on failure.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) {
      return got;
    }
  }
}

// The line breaks in `bytes` (LF, CR LF, a lone CR), where `previous` is the byte before
// them: an LF right after a CR ends no further line.
std::size_t count_line_breaks(std::string_view bytes, char previous) {
  std::size_t breaks = 0;
  for (const char c : bytes) {
    breaks += c == '\r' || (c == '\n' && previous != '\r');
    previous = c;
  }
  return breaks;
}

// True when a metadata call failed because the storage refuses that kind of change (as
// Android's shared storage does for permission bits, owners and times): the content is
// still written, and the file keeps what the storage gives it.
bool storage_refuses_metadata(int error_number) {
  return error_number == EPERM || error_number == EACCES || error_number == ENOTSUP ||
         error_number == EOPNOTSUPP || error_number == ENOSYS;
}

// What is done with a finished temporary before it takes its name: false, with the
// reason in `why`, to give up (the temporary then goes).
using BeforeRename = std::function<bool(const std::string& temporary, std::string& why)>;

// Creates a temporary file beside `path`, lets `fill` write its content, applies `mode`
// (and `times`, access and modification, when given), syncs it (unless `durability` is
// WHOLE), calls `before_rename` and renames it over `path`. The temporary is removed on
// every failure.
template <typename Fill>
bool replace_file(const std::string& path, Fill&& fill, mode_t mode, const timespec* times, std::string& why,
                  Durability durability = Durability::DURABLE, const BeforeRename& before_rename = {}) {
  std::string temp = temporary_pattern(path);
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  Fd fd(::mkstemp(name.data()));
  if (fd.get() < 0) {
    why = describe_errno(errno, folder_of(path));
    return false;
  }
  temp = name.data();
  const auto fail = [&](int error_number) {
    if (why.empty()) {
      why = describe_errno(error_number, path);
    }
    ::unlink(temp.c_str());
    return false;
  };
  why.clear();
  bool filled = false;
  try {
    filled = fill(fd.get());
  } catch (...) {
    ::unlink(temp.c_str());  // a failure that the caller reports; the temporary goes
    throw;
  }
  if (!filled) {
    return fail(errno);
  }
  if (::fchmod(fd.get(), mode) != 0 && !storage_refuses_metadata(errno)) {
    return fail(errno);
  }
  if (times != nullptr && ::futimens(fd.get(), times) != 0 && !storage_refuses_metadata(errno)) {
    return fail(errno);
  }
  if (durability == Durability::DURABLE && ::fsync(fd.get()) != 0) {
    return fail(errno);
  }
  if (fd.close() != 0) {
    return fail(errno);
  }
  if (before_rename && !before_rename(temp, why)) {
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return fail(errno);
  }
  return true;
}

// The sink of a temporary file: a buffer of fixed size in front of the file, and the
// digest of everything appended. After a failed write it writes nothing more and keeps
// the first error.
class FileSink : public ByteSink {
 public:
  explicit FileSink(int fd) : fd_(fd), buffer_(STREAM_BUFFER_SIZE) {}

  void append(std::string_view bytes) override {
    if (bytes.size() > buffer_.size() - used_) {
      flush();
      if (bytes.size() >= buffer_.size()) {
        write_out(bytes);
        return;
      }
    }
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  // Writes out what the buffer holds; 0, or the error of the first failed write.
  int flush() {
    write_out(std::string_view(buffer_.data(), used_));
    used_ = 0;
    return error_;
  }

  // True when the file, read back from its start, holds what was appended; else false
  // with the reason, about `path`, in `why`.
  bool holds_what_was_appended(const std::string& path, std::string& why) {
    StreamDigest read_back;
    off_t offset = 0;
    for (;;) {
      const ssize_t got = ::pread(fd_, buffer_.data(), buffer_.size(), offset);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        why = describe_errno(errno, path);
        return false;
      }
      if (got == 0) {
        break;
      }
      read_back.add(std::string_view(buffer_.data(), static_cast<std::size_t>(got)));
      offset += got;
    }
    if (read_back.value() == appended_.value()) {
      return true;
    }
    why = describe_path_failure(static_cast<std::uint64_t>(offset) < written_
                                    ? "写入后读回的内容比写入的内容短"
                                    : "写入后读回的内容与写入的内容不一致",
                                path);
    return false;
  }

 private:
  // Writes `bytes` on, taking them into the digest of what was appended.
  void write_out(std::string_view bytes) {
    appended_.add(bytes);
    written_ += bytes.size();
    if (error_ == 0 && !write_all(fd_, bytes)) {
      error_ = errno;
    }
  }

  int fd_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;  // bytes handed to write_out, whether or not they were written
  int error_ = 0;
  StreamDigest appended_;
};

mode_t default_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

InputFile::InputFile(const std::string& path, std::string& why)
    : path_(path), fd_([&] {
        struct stat info;
        const int fd = open_regular_file(path, info, why);
        size_hint_ = fd >= 0 ? static_cast<std::size_t>(info.st_size) : 0;
        return fd;
      }()) {}

std::optional<std::size_t> InputFile::read(char* into, std::size_t room, std::string& why) {
  const ssize_t got = read_some(fd_.get(), into, room);
  if (got < 0) {
    why = describe_errno(errno, path_);
    return std::nullopt;
  }
  return static_cast<std::size_t>(got);
}

bool InputFile::rewind(std::string& why) {
  if (::lseek(fd_.get(), 0, SEEK_SET) != 0) {
    why = describe_errno(errno, path_);
    return false;
  }
  return true;
}

std::optional<std::string> read_file_bytes(const std::string& path, std::string& why) {
  InputFile file(path, why);
  if (!file.is_open()) {
    return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(file.size_hint());
  char chunk[CHUNK_SIZE];
  for (;;) {
    const auto got = file.read(chunk, sizeof chunk, why);
    if (!got) {
      return std::nullopt;
    }
    if (*got == 0) {
      return bytes;
    }
    bytes.append(chunk, *got);
  }
}

std::optional<std::size_t> count_text_lines(const std::string& path, std::string& why) {
  Fd fd(open_regular_file(path, why));
  if (fd.get() < 0) {
    return std::nullopt;
  }
  // A character cut by the end of a read (at most 3 of its bytes) is carried over to the next.
  constexpr std::size_t MAX_CARRIED = 3;
  char buffer[MAX_CARRIED + CHUNK_SIZE];
  std::size_t carried = 0;
  std::size_t offset = 0;  // of buffer[0] in the file
  std::size_t breaks = 0;
  char last = '\n';  // the last byte read: a break, or a line still open
  const auto fail_at = [&](Utf8Fault fault) {
    fault.position += offset;
    why = describe_path_failure(describe_utf8_fault(fault), path);
    return std::nullopt;
  };
  for (;;) {
    const ssize_t got = read_some(fd.get(), buffer + carried, CHUNK_SIZE);
    if (got < 0) {
      why = describe_errno(errno, path);
      return std::nullopt;
    }
    const std::string_view text(buffer, carried + static_cast<std::size_t>(got));
    if (got == 0) {
      if (const auto fault = find_utf8_fault(text)) {
        return fail_at(*fault);
      }
      break;
    }
    breaks += count_line_breaks(text.substr(carried), last);
    last = text.back();
    std::size_t checked = text.size();
    if (const auto fault = find_utf8_fault(text)) {
      if (text.size() - fault->position > MAX_CARRIED) {
        return fail_at(*fault);
      }
      checked = fault->position;  // the rest of its character may follow
    }
    carried = text.size() - checked;
    std::memmove(buffer, buffer + checked, carried);
    offset += checked;
  }
  return breaks + (last != '\n' && last != '\r' ? 1 : 0);
}

std::optional<FileMatch> compare_file(const std::string& path, std::string_view bytes,
                                      std::string& why) {
  Fd fd(open_regular_file(path, why));
  if (fd.get() < 0) {
    return std::nullopt;
  }
  std::vector<char> chunk(CHUNK_SIZE);
  std::size_t compared = 0;
  for (;;) {
    const ssize_t got = read_some(fd.get(), chunk.data(), chunk.size());
    if (got < 0) {
      why = describe_errno(errno, path);
      return std::nullopt;
    }
    const auto count = static_cast<std::size_t>(got);
    if (count == 0) {
      return compared == bytes.size() ? FileMatch::SAME : FileMatch::SHORTER;
    }
    if (count > bytes.size() - compared ||
        bytes.substr(compared, count) != std::string_view(chunk.data(), count)) {
      return FileMatch::DIFFERENT;
    }
    compared += count;
  }
}

bool write_file_atomically(const std::string& path, std::string_view bytes, std::string& why) {
  return write_file_streamed(
      path,
      [&](ByteSink& out, std::string&) {
        out.append(bytes);
        return true;
      },
      why);
}

namespace {

// write_file_streamed, and with `through_link` false write_own_file_streamed.
bool write_streamed(const std::string& path, const std::function<bool(ByteSink& out, std::string& why)>& fill,
                    bool through_link, std::string& why, Durability durability = Durability::DURABLE,
                    const BeforeRename& before_rename = {}) {
  struct stat info;
  mode_t mode = default_file_mode();
  std::string target = path;
  if (!through_link && ::lstat(path.c_str(), &info) == 0) {
    if (S_ISREG(info.st_mode)) {
      mode = info.st_mode & 07777;
    }  // a link gives way to a file of the usual mode; the file it named stays
  } else if (through_link && ::stat(path.c_str(), &info) == 0) {
    mode = info.st_mode & 07777;
    target = file_named_by(path);  // a link is kept: its file gets the new content
  } else if (errno != ENOENT) {
    why = describe_errno(errno, path);
    return false;
  }
  const auto write_content = [&](int fd) {
    FileSink sink(fd);
    if (!fill(sink, why)) {
      return false;
    }
    if (const int error = sink.flush(); error != 0) {
      errno = error;
      return false;
    }
    return sink.holds_what_was_appended(path, why);
  };
  return replace_file(target, write_content, mode, nullptr, why, durability, before_rename);
}

// True when a hard link failed because the storage or the folder does not take one (as
// Android's shared storage does not), so that a copy serves instead.
bool storage_refuses_link(int error_number) {
  return error_number == EPERM || error_number == EACCES || error_number == ENOTSUP ||
         error_number == EOPNOTSUPP || error_number == ENOSYS || error_number == EXDEV ||
         error_number == EMLINK;
}

// Gives `to` the file `from` as a second name: linked under a temporary name beside `to`,
// then renamed over it. False, with errno set, when no link could be made; `to` is then
// as it was.
bool link_into_place(const std::string& from, const std::string& to) {
  // The temporary name is taken by mkstemp and given up at once: link() makes no new file
  // over an existing name, so a name in use makes it fail with EEXIST, and another is tried.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = temporary_pattern(to);
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
      return false;
    }
    ::close(fd);
    ::unlink(name.data());
    if (::link(from.c_str(), name.data()) != 0) {
      if (errno == EEXIST) {
        continue;
      }
      return false;
    }
    if (::rename(name.data(), to.c_str()) != 0) {
      const int error = errno;
      ::unlink(name.data());
      errno = error;
      return false;
    }
    return true;
  }
  errno = EEXIST;
  return false;
}

}  // namespace

bool write_file_streamed(const std::string& path, const std::function<bool(ByteSink& out, std::string& why)>& fill,
                         std::string& why) {
  return write_streamed(path, fill, true, why);
}

bool write_scratch_file_streamed(const std::string& path, const std::string& also_to,
                                 const std::function<bool(ByteSink& out, std::string& why)>& fill, std::string& why) {
  if (also_to.empty()) {
    return write_streamed(path, fill, false, why, Durability::WHOLE);
  }
  const auto place_also_to = [&](const std::string& temporary, std::string& place_why) {
    return link_or_copy_whole(temporary, also_to, place_why);
  };
  return write_streamed(path, fill, false, why, Durability::WHOLE, place_also_to);
}

bool link_or_copy_whole(const std::string& from, const std::string& to, std::string& why) {
  if (link_into_place(from, to)) {
    return true;
  }
  if (!storage_refuses_link(errno)) {
    why = describe_errno(errno, to);
    return false;
  }
  return copy_file_with_metadata(from, to, why, nullptr, {}, Durability::WHOLE);
}

bool write_own_file_streamed(const std::string& path,
                             const std::function<bool(ByteSink& out, std::string& why)>& fill, std::string& why) {
  return write_streamed(path, fill, false, why);
}

bool copy_file_with_metadata(const std::string& from, const std::string& to, std::string& why, FileDigest* read,
                             const std::function<void(const FileDigest&)>& before_in_place, Durability durability) {
  struct stat info;
  Fd source(open_regular_file(from, info, why));
  if (source.get() < 0) {
    return false;
  }
  StreamDigest digest;
  std::uint64_t size = 0;
  // Streamed in chunks: a copy never holds the whole file in memory.
  const auto copy_content = [&](int fd) {
    std::vector<char> chunk(1 << 20);
    for (;;) {
      const ssize_t got = read_some(source.get(), chunk.data(), chunk.size());
      if (got < 0) {
        why = describe_errno(errno, from);
        return false;
      }
      if (got == 0) {
        if (before_in_place) {
          before_in_place(FileDigest{size, digest.value()});
        }
        return true;
      }
      const std::string_view bytes(chunk.data(), static_cast<std::size_t>(got));
      digest.add(bytes);
      size += bytes.size();
      if (!write_all(fd, bytes)) {
        return false;
      }
    }
  };
  const timespec times[2] = {info.st_atim, info.st_mtim};
  if (!replace_file(to, copy_content, info.st_mode & 07777, times, why, durability)) {
    return false;
  }
  if (read != nullptr) {
    *read = FileDigest{size, digest.value()};
  }
  return true;
}

namespace {

// The source of a large copy is mapped and its bytes handed on this much at a time.
constexpr std::size_t LARGE_COPY_WINDOW = 32 << 20;

// Writes `length` bytes of `source` from `offset` to `out` in the kernel, without taking
// them through the tool's memory. False, with errno set, when it could not (a system or a
// storage without it): nothing of this call's bytes need then have been written, as
// `done` tells.
bool send_from_file(int out, int source, off_t offset, std::size_t length, std::size_t& done) {
  done = 0;
  while (done < length) {
    off_t at = offset + static_cast<off_t>(done);
#if defined(SYS_copy_file_range)
    static bool copy_range = true;  // false once the system has said it has no such call
    if (copy_range) {
      loff_t from = at;
      const long copied = ::syscall(SYS_copy_file_range, source, &from, out, nullptr, length - done, 0u);
      if (copied > 0) {
        done += static_cast<std::size_t>(copied);
        continue;
      }
      if (copied < 0 && errno == EINTR) {
        continue;
      }
      copy_range = false;  // sendfile serves from here on
    }
#endif
    const ssize_t sent = ::sendfile(out, source, &at, length - done);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      if (sent == 0) {
        errno = EIO;  // the file ended early: it changed while copied
      }
      return false;
    }
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

bool copy_large_file(const std::string& from, const std::string& to, std::string& why, FileDigest* read,
                     const std::function<void(const FileDigest&)>& before_in_place,
                     const std::function<void(std::uint64_t copied, std::uint64_t size)>& progress) {
  struct stat info;
  Fd source(open_regular_file(from, info, why));
  if (source.get() < 0) {
    return false;
  }
  const std::uint64_t planned = static_cast<std::uint64_t>(info.st_size);
  StreamDigest digest;
  std::uint64_t size = 0;
  const auto copy_content = [&](int fd) {
    // Read once, in order: the system reads ahead and drops what was read.
    static_cast<void>(::posix_fadvise(source.get(), 0, 0, POSIX_FADV_SEQUENTIAL));
    bool in_kernel = true;
    std::vector<char> buffer;
    while (size < planned) {
      const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(LARGE_COPY_WINDOW, planned - size));
      const off_t offset = static_cast<off_t>(size);
      // The digest reads the mapped pages, which the kernel then copies: the bytes never
      // pass through a buffer of the tool's. Where the file cannot be mapped, a buffer serves.
      void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, source.get(), offset);
      if (mapped == MAP_FAILED) {
        // Read and written a piece at a time through a small buffer, as a plain copy is.
        buffer.resize(1 << 20);
        for (std::size_t got = 0; got < length;) {
          const ssize_t n = ::pread(source.get(), buffer.data(), std::min(buffer.size(), length - got),
                                    offset + static_cast<off_t>(got));
          if (n < 0 && errno == EINTR) {
            continue;
          }
          if (n <= 0) {
            why = n == 0 ? describe_path_failure("复制时文件变短了", from) : describe_errno(errno, from);
            return false;
          }
          const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
          digest.add(piece);
          if (!write_all(fd, piece)) {
            why = describe_errno(errno, to);
            return false;
          }
          got += piece.size();
        }
        size += length;
        if (progress) {
          progress(size, planned);
        }
        continue;
      }
      static_cast<void>(::madvise(mapped, length, MADV_SEQUENTIAL));
      const std::string_view bytes(static_cast<const char*>(mapped), length);
      digest.add(bytes);
      std::size_t sent = 0;
      bool written = in_kernel && send_from_file(fd, source.get(), offset, length, sent);
      if (!written && sent == 0 &&
          (!in_kernel || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOTSUP)) {
        in_kernel = false;  // no copy in the kernel here: the mapped bytes are written out
        written = write_all(fd, bytes);
      }
      const int error = errno;
      ::munmap(mapped, length);
      if (!written) {
        why = describe_errno(error, to);
        return false;
      }
      size += length;
      if (progress) {
        progress(size, planned);
      }
    }
    // Bytes past the size the file had when opened: it grew meanwhile, and they go too.
    std::vector<char> chunk(1 << 16);
    for (;;) {
      const ssize_t got = ::pread(source.get(), chunk.data(), chunk.size(), static_cast<off_t>(size));
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        why = describe_errno(errno, from);
        return false;
      }
      if (got == 0) {
        break;
      }
      const std::string_view bytes(chunk.data(), static_cast<std::size_t>(got));
      digest.add(bytes);
      if (!write_all(fd, bytes)) {
        why = describe_errno(errno, to);
        return false;
      }
      size += bytes.size();
    }
    if (before_in_place) {
      before_in_place(FileDigest{size, digest.value()});
    }
    return true;
  };
  const timespec times[2] = {info.st_atim, info.st_mtim};
  if (!replace_file(to, copy_content, info.st_mode & 07777, times, why)) {
    return false;
  }
  if (read != nullptr) {
    *read = FileDigest{size, digest.value()};
  }
  return true;
}

std::optional<FileDigest> digest_of_file(const std::string& path, std::string& why) {
  Fd fd(open_regular_file(path, why));
  if (fd.get() < 0) {
    return std::nullopt;
  }
  StreamDigest digest;
  std::uint64_t size = 0;
  std::vector<char> chunk(1 << 20);
  for (;;) {
    const ssize_t got = read_some(fd.get(), chunk.data(), chunk.size());
    if (got < 0) {
      why = describe_errno(errno, path);
      return std::nullopt;
    }
    if (got == 0) {
      return FileDigest{size, digest.value()};
    }
    digest.add(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    size += static_cast<std::uint64_t>(got);
  }
}

std::string file_named_by(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
    return path;
  }
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return path;
  }
  std::string file = resolved;
  std::free(resolved);
  return file;
}

bool is_letters_and_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

std::string fitting_name(std::string_view start, std::string_view name, std::string_view end) {
  if (start.size() + name.size() + end.size() <= NAME_MAX) {
    return std::string(start) + std::string(name) + std::string(end);
  }
  // 64-bit FNV-1a: the same name is shortened the same way in every run and every build.
  std::uint64_t hash = 0xcbf29ce484222325;
  for (const char c : name) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
  }
  char digits[HASH_DIGITS + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  const std::size_t room = NAME_MAX - start.size() - 1 - HASH_DIGITS - end.size();
  return std::string(start) + std::string(utf8_prefix(name, room)) + "~" + digits + std::string(end);
}

bool is_shortened_name(std::string_view name) {
  return name.size() > HASH_DIGITS && name[name.size() - HASH_DIGITS - 1] == '~' &&
         name.substr(name.size() - HASH_DIGITS).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string temporary_stem_for(std::string_view name) {
  std::string whole = fitting_name(TEMPORARY_START, name, std::string(TEMPORARY_MARK) + std::string(TEMPORARY_LETTERS, 'X'));
  return whole.substr(TEMPORARY_START.size(), whole.size() - TEMPORARY_START.size() - TEMPORARY_MARK.size() - TEMPORARY_LETTERS);
}

std::optional<std::string_view> temporary_name_stem(std::string_view name) {
  const std::size_t end_size = TEMPORARY_MARK.size() + TEMPORARY_LETTERS;
  if (name.size() <= TEMPORARY_START.size() + end_size || name.substr(0, TEMPORARY_START.size()) != TEMPORARY_START ||
      name.substr(name.size() - end_size, TEMPORARY_MARK.size()) != TEMPORARY_MARK ||
      !is_letters_and_digits(name.substr(name.size() - TEMPORARY_LETTERS))) {
    return std::nullopt;
  }
  return name.substr(TEMPORARY_START.size(), name.size() - TEMPORARY_START.size() - end_size);
}

bool sync_folder(const std::string& folder, std::string& why) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    why = describe_errno(errno, folder);
    return false;
  }
  // Some storage (the FUSE of some phones) refuses to sync a folder at all: its renames
  // are then as durable as it makes them, and the work goes on.
  if (::fsync(fd.get()) != 0 && errno != EINVAL && !storage_refuses_metadata(errno)) {
    why = describe_errno(errno, folder);
    return false;
  }
  return true;
}

std::optional<FileDigest> sync_file(const std::string& path, std::string& why) {
  const auto digest = digest_of_file(path, why);
  if (!digest) {
    return std::nullopt;
  }
  // A descriptor opened for reading syncs the file's pages as well as one for writing.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0 || (::fsync(fd.get()) != 0 && errno != EINVAL)) {
    why = describe_errno(errno, path);
    return std::nullopt;
  }
  if (!sync_folder(folder_of(path), why)) {
    return std::nullopt;
  }
  return digest;
}

std::optional<FileMatch> compare_files(const std::string& path, const std::string& other, std::string& why) {
  Fd fd(open_regular_file(path, why));
  Fd other_fd(fd.get() < 0 ? -1 : open_regular_file(other, why));
  if (other_fd.get() < 0) {
    return std::nullopt;
  }
  std::vector<char> chunk(CHUNK_SIZE), other_chunk(CHUNK_SIZE);
  for (;;) {
    const ssize_t got = read_some(fd.get(), chunk.data(), chunk.size());
    if (got < 0) {
      why = describe_errno(errno, path);
      return std::nullopt;
    }
    // The same number of bytes from the other file, or as many as it still has.
    std::size_t other_got = 0;
    while (other_got < static_cast<std::size_t>(got)) {
      const ssize_t more = read_some(other_fd.get(), other_chunk.data() + other_got,
                                     static_cast<std::size_t>(got) - other_got);
      if (more < 0) {
        why = describe_errno(errno, other);
        return std::nullopt;
      }
      if (more == 0) {
        break;
      }
      other_got += static_cast<std::size_t>(more);
    }
    if (other_got < static_cast<std::size_t>(got) ||
        std::memcmp(chunk.data(), other_chunk.data(), other_got) != 0) {
      return FileMatch::DIFFERENT;
    }
    if (got == 0) {
      char byte;
      const ssize_t rest = read_some(other_fd.get(), &byte, 1);
      if (rest < 0) {
        why = describe_errno(errno, other);
        return std::nullopt;
      }
      return rest == 0 ? FileMatch::SAME : FileMatch::SHORTER;
    }
  }
}
