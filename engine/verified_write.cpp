#include "engine/verified_write.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "workspace/fd.h"
#include "workspace/file_io.h"
#include "workspace/folders.h"

namespace {

// True when the file at `path` holds exactly `bytes`; reads at most one chunk at a time.
bool file_holds(const std::string& path, std::string_view bytes, std::string& why) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    why = describe_errno(errno, path);
    return false;
  }
  std::vector<char> chunk(1 << 16);
  std::size_t compared = 0;
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      why = describe_errno(errno, path);
      return false;
    }
    const auto count = static_cast<std::size_t>(got);
    if (count == 0) {
      break;
    }
    if (count > bytes.size() - compared || bytes.substr(compared, count) != std::string_view(chunk.data(), count)) {
      why = "写入后读回的内容与写入的内容不一致: '" + path + "'";
      return false;
    }
    compared += count;
  }
  if (compared != bytes.size()) {
    why = "写入后读回的内容比写入的内容短: '" + path + "'";
    return false;
  }
  return true;
}

}  // namespace

bool write_file_verified(const std::string& path, std::string_view bytes, std::string& why) {
  return write_file_atomically(path, bytes, why) && file_holds(path, bytes, why);
}
