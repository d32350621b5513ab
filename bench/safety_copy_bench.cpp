// Wall and CPU time of the PAK's safety copy (the copy beside the PAK, synced with its
// folder, with its digest; its removal is not timed) against `cp` of the same file
// followed by an fsync of the copy and of its folder, on a PAK of the size given in MiB (1024 unless told), in the folder given
// (the system's temporary folder unless told). The two take turns, five times each; the
// least of each is printed. The PAK is read from the page cache: the system reads it
// once, before the first turn.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include "workspace/file_io.h"
#include "workspace/safety_copy.h"

namespace fs = std::filesystem;

namespace {

constexpr int TURNS = 5;

// Swallows the tool's lines.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

double seconds_of(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

// The CPU time, user and system, of this process and of its children that ended.
double cpu_seconds() {
  rusage self{};
  rusage children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return seconds_of(self.ru_utime) + seconds_of(self.ru_stime) + seconds_of(children.ru_utime) +
         seconds_of(children.ru_stime);
}

struct Cost {
  double wall = 1e9;
  double cpu = 1e9;
};

template <typename Work>
void measure(Cost& least, Work&& work) {
  const double cpu_before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  if (!work()) {
    std::cerr << "failed\n";
    std::exit(EXIT_FAILURE);
  }
  least.wall = std::min(least.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  least.cpu = std::min(least.cpu, cpu_seconds() - cpu_before);
}

bool fsync_path(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) {
    ::close(fd);
  }
  return synced;
}

bool cp_and_fsync(const std::string& pak, const std::string& copy) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::execlp("cp", "cp", pak.c_str(), copy.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && status == 0 && fsync_path(copy, O_RDONLY) &&
         fsync_path(fs::path(copy).parent_path().string(), O_RDONLY | O_DIRECTORY);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  std::string folder = (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()).string() + "/rosekit-copy-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    return EXIT_FAILURE;
  }
  const std::string pak = folder + "/game.pak";
  {
    std::string why;
    std::mt19937_64 random(7);
    if (!write_file_streamed(
            pak,
            [&](ByteSink& out, std::string&) {
              std::vector<std::uint64_t> chunk((1 << 20) / 8);
              for (std::size_t i = 0; i < mib; ++i) {
                std::generate(chunk.begin(), chunk.end(), random);
                out.append(std::string_view(reinterpret_cast<const char*>(chunk.data()), 1 << 20));
              }
              return true;
            },
            why)) {
      std::cerr << why << '\n';
      return EXIT_FAILURE;
    }
  }
  NullBuffer null_buffer;
  std::streambuf* const console = std::cout.rdbuf(&null_buffer);
  Cost tool;
  Cost cp;
  Cost plain;
  for (int turn = 0; turn < TURNS; ++turn) {
    measure(cp, [&] {
      const bool done = cp_and_fsync(pak, folder + "/cp-copy");
      ::unlink((folder + "/cp-copy").c_str());
      return done;
    });
    measure(plain, [&] {
      // The copy as it was made before: read and written through a buffer, then synced.
      std::string why;
      const bool done = copy_file_with_metadata(pak, folder + "/plain-copy", why) && sync_folder(folder, why);
      ::unlink((folder + "/plain-copy").c_str());
      return done;
    });
    std::optional<SafetyCopy> safety;
    measure(tool, [&] {
      safety = keep_safety_copy(pak);
      return safety.has_value();
    });
    if (!drop(*safety)) {
      return EXIT_FAILURE;
    }
  }
  std::cout.rdbuf(console);
  std::printf("PAK of %zu MiB in %s, least of %d turns each\n", mib, folder.c_str(), TURNS);
  std::printf("  %-22s %8s %8s\n", "", "wall s", "CPU s");
  std::printf("  %-22s %8.2f %8.2f\n", "cp + fsync", cp.wall, cp.cpu);
  std::printf("  %-22s %8.2f %8.2f\n", "buffered copy (before)", plain.wall, plain.cpu);
  std::printf("  %-22s %8.2f %8.2f\n", "safety copy", tool.wall, tool.cpu);
  std::printf("  %-22s %8.2f %8.2f\n", "safety copy / cp+fsync", tool.wall / cp.wall, tool.cpu / cp.cpu);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
