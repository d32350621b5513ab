#include "workspace/folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include <csignal>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/errors.h"
#include "console/messages.h"
#include "console/visible_text.h"
#include "workspace/paths.h"

namespace {

// Creates `path` and its parents like `mkdir -p`; an existing directory is no failure.
bool make_directories(const std::string& path, std::string& why) {
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    const std::string partial = path.substr(0, end);
    at = end + 1;
    if (partial.empty() || partial == "." || partial == "..") {
      continue;
    }
    if (::mkdir(partial.c_str(), 0777) == 0) {
      continue;
    }
    const int error_number = errno;
    struct stat info;
    if (error_number == EEXIST && ::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      continue;
    }
    why = describe_errno(error_number, partial);
    return false;
  }
  return true;
}

// Removes the entries of the open folder `dir_fd`, depth first, without following links.
bool remove_contents(int dir_fd, const std::string& dir_path, std::string& why) {
  const int list_fd = ::dup(dir_fd);
  DIR* dir = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
  if (dir == nullptr) {
    why = describe_errno(errno, dir_path);
    if (list_fd >= 0) {
      ::close(list_fd);
    }
    return false;
  }
  bool ok = true;
  while (ok) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        why = describe_errno(errno, dir_path);
        ok = false;
      }
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    const std::string child = join_path(dir_path, name);
    struct stat info;
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      why = describe_errno(errno, child);
      ok = false;
      break;
    }
    if (S_ISDIR(info.st_mode)) {
      const int child_fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child_fd < 0) {
        why = describe_errno(errno, child);
        ok = false;
        break;
      }
      ok = remove_contents(child_fd, child, why);
      ::close(child_fd);
      if (ok && ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) {
        why = describe_errno(errno, child);
        ok = false;
      }
    } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0) {
      why = describe_errno(errno, child);
      ok = false;
    }
  }
  ::closedir(dir);
  return ok;
}

// Removes `path` and everything below it. A link at `path` itself is removed, not followed.
bool remove_tree(const std::string& path, std::string& why) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    why = describe_errno(errno, path);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    if (::unlink(path.c_str()) != 0) {
      why = describe_errno(errno, path);
      return false;
    }
    return true;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    why = describe_errno(errno, path);
    return false;
  }
  const bool ok = remove_contents(fd, path, why);
  ::close(fd);
  if (ok && ::rmdir(path.c_str()) != 0) {
    why = describe_errno(errno, path);
    return false;
  }
  return ok;
}

// The name start of the folders that `folder` was set aside as, beside it:
// "{parent}/.{name}.rosekit-old-".
std::string aside_prefix(const std::string& folder) {
  return join_path(folder_of(folder), "." + std::string(base_name(folder)) + ".rosekit-old-");
}

// Renames `folder` aside, beside itself under a name of aside_prefix; false, with the
// reason, when it cannot be.
bool rename_aside(const std::string& folder, std::string& why) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    // mkdtemp finds a free name; the empty folder it makes is given back at once, and the
    // rename fails on the rare name taken again meanwhile.
    std::string name = aside_prefix(folder) + "XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
      why = describe_errno(errno, folder_of(folder));
      return false;
    }
    ::rmdir(name.c_str());
    if (::rename(folder.c_str(), name.c_str()) == 0) {
      return true;
    }
    if (errno != EEXIST && errno != ENOTEMPTY) {
      why = describe_errno(errno, folder);
      return false;
    }
  }
  why = describe_errno(EEXIST, folder);
  return false;
}

// Removes every folder that `folder` was set aside as (also those of a run killed while
// it removed them, or of another run removing them now: whatever one leaves, the other or
// the next start takes), without a word.
void remove_set_aside(const std::string& folder) {
  const std::string prefix = aside_prefix(folder);
  const std::string parent = folder_of(folder);
  std::string why;
  const auto names = list_directory(parent, why);
  if (!names) {
    return;
  }
  const std::string_view start = base_name(prefix);
  for (const std::string& name : *names) {
    if (!name.starts_with(start)) {
      continue;
    }
    // Another run's removal may take entries from under this one, which then stops at a
    // missing one: it starts again on what is left.
    const std::string path = join_path(parent, name);
    struct stat info;
    for (int attempt = 0; attempt < 3 && ::lstat(path.c_str(), &info) == 0; ++attempt) {
      static_cast<void>(remove_tree(path, why));
    }
  }
}

// Closes every file the process holds but its standard streams, which go to /dev/null.
void close_inherited_files() {
  const int null_fd = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3 && null_fd >= 0; ++fd) {
    ::dup2(null_fd, fd);
  }
  std::vector<int> open_files;
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
      const int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != own) {
        open_files.push_back(fd);
      }
    }
    ::closedir(listing);
  } else {
    struct rlimit files {};
    const rlim_t open_max = ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? std::min<rlim_t>(files.rlim_cur, 65536) : 1024;
    for (int fd = 3; fd < static_cast<int>(open_max); ++fd) {
      open_files.push_back(fd);
    }
  }
  for (const int fd : open_files) {
    ::close(fd);
  }
}

// Runs remove_set_aside(`folder`) in a process of its own that outlives the tool and is
// not waited for: a session of its own (no Ctrl-C or hang-up of the terminal reaches it),
// the tool's files closed (the workspace lock is not held, a pipe reading the tool's output
// ends with the tool), a child of init once started. Where no process can be made, the
// next start removes them.
void remove_set_aside_in_background(const std::string& folder) {
  const pid_t child = ::fork();
  if (child < 0) {
    return;
  }
  if (child == 0) {
    // The files go before the tool goes on (it waits for this child): a second run started
    // at once finds the workspace lock free.
    close_inherited_files();
    ::setsid();
    if (::fork() != 0) {
      ::_exit(0);
    }
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
      std::signal(signal_number, SIG_DFL);
    }
    remove_set_aside(folder);
    ::_exit(0);
  }
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool empty_folder_at_once(const std::string& folder_path, std::string& why) {
  std::string folder = folder_path;
  while (folder.size() > 1 && folder.back() == '/') {
    folder.pop_back();  // the link at the folder's place, if one is there, is what goes aside
  }
  struct stat info;
  const bool in_place = ::lstat(folder.c_str(), &info) == 0;  // a link that leads nowhere too
  if (in_place && !rename_aside(folder, why) && !remove_tree(folder, why)) {
    return false;
  }
  if (!make_directories(folder, why)) {
    return false;
  }
  remove_set_aside_in_background(folder);
  return true;
}

void remove_set_aside_now(const std::string& folder_path) {
  std::string folder = folder_path;
  while (folder.size() > 1 && folder.back() == '/') {
    folder.pop_back();
  }
  remove_set_aside(folder);
}

std::string describe_path_failure(std::string_view failure, std::string_view path) {
  return std::string(failure) + ": '" + visible_text(path) + "'";
}

std::string describe_errno(int error_number, std::string_view path) {
  return describe_path_failure(
      "[Errno " + std::to_string(error_number) + "] " + std::strerror(error_number), path);
}

bool lock_workspace() {
  const std::string root(WORKSPACE_ROOT);
  std::string why;
  if (!make_directories(root, why)) {
    return true;  // the folder creation that follows reports it
  }
  // The folder itself is locked, so that no lock file is left in it. The descriptor stays
  // open until the process ends; children keep it only as long as they do not exec.
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return true;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return false;
  }
  return true;
}

void create_workspace_folders() {
  for (std::string_view folder : {UNPACK, DAT_UNPACK_VESPER, DAT_PACK_VESPER, CONFIG_DIR}) {
    std::string why;
    if (!make_directories(std::string(folder), why)) {
      throw WorkspaceError("无法创建工作区目录: " + why, CallSite::current());
    }
  }
}

bool clean_unpack_directory() { return clean_directory_tree(std::string(JBML_QL)); }

void remove_unpacked_files() {
  std::string why;
  static_cast<void>(empty_folder_at_once(std::string(JBML_QL), why));
}

bool clean_directory_tree(const std::string& folder) {
  print_pink("正在清理解包目录...");
  // A trailing slash would make a link at the folder's place resolve to its target;
  // the link itself is what goes.
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  std::string why;
  const bool existed = fileExists(folder);
  if (!existed) {
    print_pink("解包目录不存在，无需清理");
  }
  // Emptied by setting it aside (a link in its place included) and making it again: the
  // archive tool then finds the folder and asks nothing, and the start does not wait for
  // what it held to be removed.
  if (!empty_folder_at_once(path, why)) {
    print_error("清理解包目录失败: " + why);
    return false;
  }
  if (existed) {
    print_success("解包目录清理完成");
  }
  return true;
}

bool remove_directory_tree(const std::string& path, std::string& why) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
    return true;
  }
  return remove_tree(path, why);
}

std::vector<std::string> files_below(const std::string& folder) {
  std::vector<std::string> files;
  // Folders still to walk, by path relative to `folder` ("" for itself).
  std::vector<std::string> folders = {""};
  while (!folders.empty()) {
    const std::string relative = std::move(folders.back());
    folders.pop_back();
    std::string why;
    const auto names = list_directory(relative.empty() ? folder : join_path(folder, relative), why);
    if (!names) {
      continue;  // what cannot be listed cannot be told about
    }
    for (const auto& name : *names) {
      const std::string path = relative.empty() ? name : relative + "/" + name;
      struct stat info;
      if (::lstat(join_path(folder, path).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        folders.push_back(path);
      } else {
        files.push_back(path);
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> files_not_copied(const std::string& pack_folder,
                                          const std::vector<std::string>& copied_paths) {
  const std::set<std::string> copied(copied_paths.begin(), copied_paths.end());
  std::vector<std::string> others = files_below(pack_folder);
  std::erase_if(others, [&](const std::string& path) { return copied.contains(path); });
  return others;
}

bool make_directory_tree(const std::string& path, std::string& why) { return make_directories(path, why); }

bool createDirectory(const std::string& path) {
  std::string why;
  if (!make_directories(path, why)) {
    print_error("目录创建失败 " + visible_text(path) + ": " + why);
    return false;
  }
  return true;
}

std::optional<std::vector<std::string>> list_directory(const std::string& directory,
                                                      std::string& why) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) {
    why = describe_errno(errno, directory);
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  const int error_number = errno;
  ::closedir(dir);
  if (error_number != 0) {
    why = describe_errno(error_number, directory);
    return std::nullopt;
  }
  return names;
}

void remove_leftover_files(const std::string& folder, const std::function<bool(std::string_view)>& leftover) {
  std::string why;
  const auto names = list_directory(folder, why);
  if (!names) {
    return;
  }
  for (const auto& name : *names) {
    const std::string path = join_path(folder, name);
    struct stat info;
    if (leftover(name) && ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      ::unlink(path.c_str());
    }
  }
}

bool fileExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::string> working_directory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      return std::nullopt;
    }
    buffer.resize(2 * buffer.size());
  }
  return std::string(buffer.data());
}

