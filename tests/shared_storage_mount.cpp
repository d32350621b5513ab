/*
 * Puts a bindfs mount in a folder's place: the folder is renamed aside, an empty one is created,
 * and bindfs runs as a foreground child serving the renamed folder there. The constructor polls
 * until the mount shows and only then stores the child's pid, which mounted() reads. A failure
 * leaves the pid at -1 and a reason in why_not_, so the destructor has nothing to undo. Otherwise
 * the destructor unmounts first, then reaps bindfs, and renames the backing folder back last, once
 * the mount is gone.
 */
#include "tests/shared_storage_mount.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// The path of the program `name` on PATH or in the system folders; "" when there is none.
std::string find_program(const std::string& name) {
  // An unset PATH leaves an empty first entry, which the loop skips, so only the four system
  // folders are searched.
  const char* path = std::getenv("PATH");
  const std::string folders = std::string(path != nullptr ? path : "") + ":/usr/bin:/bin:/usr/sbin:/sbin";
  for (std::size_t start = 0; start <= folders.size();) {
    // After the last colon find() gives npos, which min() turns into the size; start then becomes
    // size + 1 and the loop ends.
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder = folders.substr(start, end - start);
    if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0) {
      return folder + "/" + name;
    }
    start = end + 1;
  }
  return "";
}

// Starts `argv` (argv[0] a full path) with standard input from /dev/null and its output
// into `log`. With `die_with_test`, it gets SIGTERM when the test process ends, however
// that ends.
pid_t start_program(const std::vector<std::string>& argv, const std::string& log, bool die_with_test) {
  std::vector<char*> args;
  for (const auto& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  const pid_t test = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The death signal covers only a parent that ends after prctl(). If the test process ended
    // earlier, getppid() no longer matches the pid taken before the fork, and the child gives up.
    if (die_with_test && (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != test)) {
      ::_exit(126);
    }
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
        ::dup2(out, STDERR_FILENO) < 0) {
      ::_exit(126);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Waits at most `limit` for `pid` to end; true when it has ended and been reaped.
bool reaped_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    // An error other than EINTR, such as ECHILD for a child already reaped, also counts as ended;
    // 0 means it still runs.
    if (done == pid || (done < 0 && errno != EINTR)) {
      return true;
    }
    if (Clock::now() > deadline) {
      return false;
    }
    ::usleep(5000);
  }
}

// Kills `pid` unless it ends within `limit`, and reaps it.
void end_process(pid_t pid, std::chrono::milliseconds limit) {
  if (!reaped_within(pid, limit)) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

SharedStorageMount::SharedStorageMount(const std::string& folder) : folder_(folder) {
  // With a trailing slash ".backing" would land inside the folder: "/t/ws/" is cut to "/t/ws",
  // which gives "/t/ws.backing".
  while (folder_.size() > 1 && folder_.back() == '/') {
    folder_.pop_back();
  }
  backing_ = folder_ + ".backing";
  if (::access("/dev/fuse", F_OK) != 0) {
    why_not_ = "FUSE cannot be mounted here: there is no /dev/fuse";
    return;
  }
  const std::string bindfs = find_program("bindfs");
  if (bindfs.empty()) {
    why_not_ = "bindfs is not installed (Debian package bindfs)";
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec || ::rename(folder_.c_str(), backing_.c_str()) != 0) {
    why_not_ = "cannot move " + folder_ + " aside: " + (ec ? ec.message() : std::strerror(errno));
    return;
  }
  const std::string log = folder_ + ".bindfs-log";
  pid_t pid = -1;
  // A failed mkdir() or fork() leaves pid at -1, skips the wait loop and reaches the common
  // clean-up at the end.
  if (::mkdir(folder_.c_str(), 0755) == 0) {
    pid = start_program({bindfs, "-f", "--chmod-deny", "--chown-deny", "--chgrp-deny", "--xattr-none",
                         "-o", "noexec", backing_, folder_},
                        log, true);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (pid > 0) {
    if (is_mount_point()) {
      bindfs_ = pid;
      return;
    }
    // With -f bindfs stays in the foreground, so an exit before the mount appears means that
    // mounting failed, and its log tells why.
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      why_not_ = "FUSE cannot be mounted here (as user " + std::to_string(::getuid()) +
                 "): " + read_file_quietly(log);
      break;
    }
    if (Clock::now() > deadline) {
      end_process(pid, std::chrono::milliseconds(0));
      why_not_ = "bindfs did not mount " + folder_ + " within 10 seconds";
      break;
    }
    ::usleep(5000);
  }
  if (pid <= 0) {
    why_not_ = "cannot start bindfs for " + folder_ + ": " + std::strerror(errno);
  }
  ::rmdir(folder_.c_str());
  ::rename(backing_.c_str(), folder_.c_str());
}

SharedStorageMount::~SharedStorageMount() {
  if (!mounted()) {
    return;
  }
  const auto unmount = [&](const std::vector<std::vector<std::string>>& commands) {
    for (const auto& command : commands) {
      const std::string program = find_program(command.front());
      // Checked before each command, so once one has unmounted the folder the rest are skipped.
      if (!is_mount_point() || program.empty()) {
        continue;
      }
      std::vector<std::string> argv = command;
      argv.front() = program;
      argv.push_back(folder_);
      end_process(start_program(argv, "/dev/null", false), std::chrono::seconds(10));
    }
  };
  unmount({{"fusermount3", "-u"}, {"fusermount", "-u"}, {"umount"}});
  if (is_mount_point()) {
    ::kill(bindfs_, SIGTERM);  // bindfs unmounts as it ends
    reaped_within(bindfs_, std::chrono::seconds(5));
  }
  // Lazy unmounting is the last resort: it detaches the folder even while files in it are still
  // open.
  unmount({{"fusermount3", "-uz"}, {"fusermount", "-uz"}, {"umount", "-l"}});
  end_process(bindfs_, std::chrono::seconds(5));
  if (is_mount_point()) {
    ADD_FAILURE() << "cannot unmount " << folder_;
    return;
  }
  ::rmdir(folder_.c_str());
  ::rename(backing_.c_str(), folder_.c_str());
}

// A mounted file system has its own device number, while a plain subfolder shares its parent's. A
// failed stat() of either gives false.
bool SharedStorageMount::is_mount_point() const {
  struct stat self {}, parent {};
  const std::string above = std::filesystem::path(folder_).parent_path().string();
  return ::stat(folder_.c_str(), &self) == 0 && ::stat(above.c_str(), &parent) == 0 &&
         self.st_dev != parent.st_dev;
}
