#include "workspace/file_io.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "workspace/fd.h"
#include "workspace/folders.h"

namespace {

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

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The name pattern of the temporary for `path`: its name with ".tmpXXXXXX", the name cut
// short (at a character border) where the pattern would pass NAME_MAX, so that every
// name the folder allows can be replaced.
std::string temporary_pattern(const std::string& path) {
  constexpr std::string_view SUFFIX = ".tmpXXXXXX";
  const auto slash = path.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t name_end = path.size();
  if (name_end - name_start + SUFFIX.size() > NAME_MAX) {
    name_end = name_start + (NAME_MAX - SUFFIX.size());
    while (name_end > name_start && (static_cast<unsigned char>(path[name_end]) & 0xC0) == 0x80) {
      --name_end;  // not inside a UTF-8 sequence
    }
  }
  return path.substr(0, name_end) + std::string(SUFFIX);
}

// True when a metadata call failed because the storage refuses that kind of change (as
// Android's shared storage does for permission bits, owners and times): the content is
// still written, and the file keeps what the storage gives it.
bool storage_refuses_metadata(int error_number) {
  return error_number == EPERM || error_number == EACCES || error_number == ENOTSUP ||
         error_number == EOPNOTSUPP || error_number == ENOSYS;
}

// Creates a temporary file beside `path`, lets `fill` write its content, applies `mode`
// (and `times`, access and modification, when given), syncs it and renames it over
// `path`. The temporary is removed on every failure.
template <typename Fill>
bool replace_file(const std::string& path, Fill&& fill, mode_t mode, const timespec* times, std::string& why) {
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
  if (!fill(fd.get())) {
    return fail(errno);
  }
  if (::fchmod(fd.get(), mode) != 0 && !storage_refuses_metadata(errno)) {
    return fail(errno);
  }
  if (times != nullptr && ::futimens(fd.get(), times) != 0 && !storage_refuses_metadata(errno)) {
    return fail(errno);
  }
  if (::fsync(fd.get()) != 0) {
    return fail(errno);
  }
  if (fd.close() != 0) {
    return fail(errno);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return fail(errno);
  }
  return true;
}

mode_t default_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::optional<std::string> read_file_bytes(const std::string& path, std::string& why) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    why = describe_errno(errno, path);
    return std::nullopt;
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) {
    why = describe_errno(errno, path);
    return std::nullopt;
  }
  if (S_ISDIR(info.st_mode)) {
    why = describe_errno(EISDIR, path);
    return std::nullopt;
  }
  std::string bytes;
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      why = describe_errno(errno, path);
      return std::nullopt;
    }
    if (got == 0) {
      break;
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

bool write_file_atomically(const std::string& path, std::string_view bytes, std::string& why) {
  struct stat info;
  mode_t mode = default_file_mode();
  std::string target = path;
  if (::stat(path.c_str(), &info) == 0) {
    mode = info.st_mode & 07777;
    // A link is kept: the file it points to gets the new content, in its own folder.
    struct stat link_info;
    char* resolved = ::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)
                         ? ::realpath(path.c_str(), nullptr)
                         : nullptr;
    if (resolved != nullptr) {
      target = resolved;
      std::free(resolved);
    }
  } else if (errno != ENOENT) {
    why = describe_errno(errno, path);
    return false;
  }
  return replace_file(target, [&](int fd) { return write_all(fd, bytes); }, mode, nullptr, why);
}

bool copy_file_with_metadata(const std::string& from, const std::string& to, std::string& why) {
  Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (source.get() < 0 || ::fstat(source.get(), &info) != 0) {
    why = describe_errno(errno, from);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    why = describe_errno(EISDIR, from);
    return false;
  }
  // Streamed in chunks: a copy never holds the whole file in memory.
  const auto copy_content = [&](int fd) {
    std::vector<char> chunk(1 << 20);
    for (;;) {
      const ssize_t got = ::read(source.get(), chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        why = describe_errno(errno, from);
        return false;
      }
      if (got == 0) {
        return true;
      }
      if (!write_all(fd, std::string_view(chunk.data(), static_cast<std::size_t>(got)))) {
        return false;
      }
    }
  };
  const timespec times[2] = {info.st_atim, info.st_mtim};
  return replace_file(to, copy_content, info.st_mode & 07777, times, why);
}
