// Preloaded into the tool by whole-run tests (LD_PRELOAD): writes each fsync, rename and
// unlink the tool makes, in order, as a line to the file named by ROSEKIT_SYNC_LOG:
//   fsync {the file's full path}
//   rename {from} {to} {the second line of `from`, when it is a text file}
//   unlink {path}
// The tool's children are not preloaded: only the tool's own calls are written down. It
// uses the C library only, so that it loads into a tool of any C++ library and sanitizer.
//
// A kill probe besides: with ROSEKIT_KILL_AT=N the tool kills itself (SIGKILL) before its
// Nth such call, writing "killed {N}" first; with ROSEKIT_KILL_FROM={path} the calls are
// counted from the fsync of that file on (the PAK's, after the archive tool), that one
// the first. Calls of a child the tool forks without exec are neither counted nor killed.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Read at the first call: the environment may change later, the log's name does not.
const char* log_path() {
  static const char* const path = std::getenv("ROSEKIT_SYNC_LOG");
  return path;
}

void log_line(const char* kind, const char* first, const char* second = nullptr,
              const char* third = nullptr) {
  if (log_path() == nullptr) {
    return;
  }
  char line[3 * 4096 + 64];
  const int size =
      std::snprintf(line, sizeof line, "%s %s%s%s%s%s\n", kind, first, second ? " " : "",
                    second ? second : "", third ? " " : "", third ? third : "");
  const int fd = ::open(log_path(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0 && size > 0) {
    static_cast<void>(
        ::write(fd, line, static_cast<std::size_t>(size) < sizeof line ? size : sizeof line - 1));
  }
  if (fd >= 0) {
    ::close(fd);
  }
}

// The second line of the file `path` (its first 255 bytes), or "".
void second_line_of(const char* path, char (&line)[256]) {
  line[0] = '\0';
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  char head[256];
  const ssize_t got = ::read(fd, head, sizeof head - 1);
  ::close(fd);
  head[got > 0 ? got : 0] = '\0';
  const char* start = std::strchr(head, '\n');
  const char* end = start ? std::strchr(start + 1, '\n') : nullptr;
  if (end != nullptr) {
    std::memcpy(line, start + 1, static_cast<std::size_t>(end - start - 1));
    line[end - start - 1] = '\0';
  }
}

// The process the recorder was loaded into.
pid_t tool_pid() {
  static const pid_t pid = ::getpid();
  return pid;
}

// Kills the tool before its Nth counted call (see above).
void maybe_kill(const char* kind, const char* path) {
  static const char* const at_text = std::getenv("ROSEKIT_KILL_AT");
  static const char* const from = std::getenv("ROSEKIT_KILL_FROM");
  static const long at = at_text != nullptr ? std::atol(at_text) : 0;
  static bool counting = from == nullptr;
  static long count = 0;
  if (at <= 0 || ::getpid() != tool_pid()) {
    return;
  }
  if (!counting && std::strcmp(kind, "fsync") == 0 && std::strcmp(path, from) == 0) {
    counting = true;
  }
  if (counting && ++count == at) {
    char number[32];
    std::snprintf(number, sizeof number, "%ld", at);
    log_line("killed", number);
    ::kill(::getpid(), SIGKILL);
  }
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The tool's children (the archive tool and its shell) do not get the recorder.
__attribute__((constructor)) void start_recording() {
  static_cast<void>(log_path());
  static_cast<void>(tool_pid());
  ::unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" int fsync(int fd) {
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t size = ::readlink(link, path, sizeof path - 1);
  path[size > 0 ? size : 0] = '\0';
  maybe_kill("fsync", path);
  log_line("fsync", path);
  return next<int (*)(int)>("fsync")(fd);
}

extern "C" int rename(const char* from, const char* to) {
  char line[256];
  second_line_of(from, line);
  maybe_kill("rename", from);
  log_line("rename", from, to, line);
  return next<int (*)(const char*, const char*)>("rename")(from, to);
}

extern "C" int unlink(const char* path) {
  maybe_kill("unlink", path);
  log_line("unlink", path);
  return next<int (*)(const char*)>("unlink")(path);
}
