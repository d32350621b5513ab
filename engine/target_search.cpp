#include "engine/target_search.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "workspace/fd.h"
#include "workspace/paths.h"

namespace {

class Dir {
 public:
  explicit Dir(const std::string& path) : dir_(::opendir(path.c_str())) {}
  ~Dir() {
    if (dir_ != nullptr) {
      ::closedir(dir_);
    }
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* const dir_;
};

// True when `path` is a folder, following symbolic links; a failing stat says no.
bool is_folder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

struct Listing {
  std::vector<std::string> files;    // in listing order, joined to the folder path
  std::vector<std::string> folders;  // real folders only: links to folders are dropped
};

// The entries of `folder` in the order the file system lists them. An entry that is, or
// links to, a folder is a folder; everything else is a file. A folder that cannot be
// listed has no entries.
Listing list_folder(const std::string& folder) {
  Listing listing;
  Dir dir(folder);
  if (dir.get() == nullptr) {
    return listing;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    std::string path = join_path(folder, name);
    switch (entry->d_type) {
      case DT_DIR:
        listing.folders.push_back(std::move(path));
        break;
      case DT_LNK:
        if (!is_folder(path)) {
          listing.files.push_back(std::move(path));
        }
        break;
      case DT_UNKNOWN: {
        struct stat info;
        if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
          listing.folders.push_back(std::move(path));
        } else if (!is_folder(path)) {
          listing.files.push_back(std::move(path));
        }
        break;
      }
      default:
        listing.files.push_back(std::move(path));
        break;
    }
  }
  return listing;
}

}  // namespace

std::optional<bool> file_contains_bytes(const std::string& path, std::string_view pattern,
                                        std::size_t chunk_size) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return std::nullopt;
  }
  chunk_size = std::max<std::size_t>(chunk_size, 1);
  const std::size_t keep_max = pattern.empty() ? 0 : pattern.size() - 1;  // a match may start this far back
  std::vector<char> buffer(keep_max + chunk_size);
  std::size_t kept = 0;
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data() + kept, chunk_size);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::nullopt;
    }
    const std::size_t size = kept + static_cast<std::size_t>(got);
    const std::string_view window(buffer.data(), size);
    if (window.find(pattern) != std::string_view::npos) {
      return true;
    }
    if (got == 0) {
      return false;
    }
    kept = std::min(size, keep_max);
    std::memmove(buffer.data(), buffer.data() + size - kept, kept);
  }
}

std::vector<MatchedFile> search_files_with_content_and_size(const std::string& root_dir,
                                                            std::string_view content_pattern,
                                                            double min_size_kb) {
  std::vector<MatchedFile> matched_files;
  // Folders still to walk, the next one last: top-down, each subfolder completely before
  // its next sibling, the files of a folder before any of its subfolders.
  std::vector<std::string> pending{root_dir};
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    Listing listing = list_folder(folder);
    for (std::string& file_path : listing.files) {
      struct stat info;
      if (::stat(file_path.c_str(), &info) != 0) {
        continue;
      }
      const double file_size_kb = static_cast<double>(info.st_size) / 1024;
      if (file_size_kb < min_size_kb) {
        continue;
      }
      if (file_contains_bytes(file_path, content_pattern).value_or(false)) {
        matched_files.push_back(MatchedFile{std::move(file_path), file_size_kb});
      }
    }
    pending.insert(pending.end(), std::make_move_iterator(listing.folders.rbegin()),
                   std::make_move_iterator(listing.folders.rend()));
  }
  return matched_files;
}
