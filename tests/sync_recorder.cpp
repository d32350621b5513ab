// Preloaded into the tool by whole-run tests (LD_PRELOAD): writes each fsync, rename and
// unlink the tool makes, in order, as a line to the file named by ROSEKIT_SYNC_LOG:
//   fsync {the file's full path}
//   rename {from} {to} {the second line of `from`, when it is a small text file}
//   unlink {path}
// The tool's children are not preloaded: only the tool's own calls are written down.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Read at the first call: the environment may change later, the log's name does not.
const char* log_path() {
  static const char* const path = std::getenv("ROSEKIT_SYNC_LOG");
  return path;
}

void log_line(const std::string& line) {
  if (log_path() == nullptr) {
    return;
  }
  const int fd = ::open(log_path(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const std::string text = line + "\n";
    static_cast<void>(::write(fd, text.data(), text.size()));
    ::close(fd);
  }
}

std::string second_line_of(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return "";
  }
  char text[256];
  const ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  const std::string head(text, got > 0 ? static_cast<std::size_t>(got) : 0);
  const auto first = head.find('\n');
  const auto second = first == std::string::npos ? first : head.find('\n', first + 1);
  return second == std::string::npos ? "" : head.substr(first + 1, second - first - 1);
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The tool's children (the archive tool and its shell) do not get the recorder.
__attribute__((constructor)) void start_recording() {
  static_cast<void>(log_path());
  ::unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" int fsync(int fd) {
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t size = ::readlink(link, path, sizeof path - 1);
  log_line("fsync " + std::string(path, size > 0 ? static_cast<std::size_t>(size) : 0));
  return next<int (*)(int)>("fsync")(fd);
}

extern "C" int rename(const char* from, const char* to) {
  log_line(std::string("rename ") + from + " " + to + " " + second_line_of(from));
  return next<int (*)(const char*, const char*)>("rename")(from, to);
}

extern "C" int unlink(const char* path) {
  log_line(std::string("unlink ") + path);
  return next<int (*)(const char*)>("unlink")(path);
}
