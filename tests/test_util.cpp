/*
 * Implements the test helpers with standard streams and system calls. Failures to make a temporary
 * folder or to read or write a file are reported to GoogleTest on the spot, except by the quiet
 * reader. The child helper forks without exec, so its body sees the test's memory as it was at the
 * fork, and its changes there are lost.
 */
#include "tests/test_util.h"

#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

ScopedTempDir::ScopedTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/rosekit-test-XXXXXX";
  // mkdtemp() overwrites the six X in place, so it needs a writable buffer that ends in NUL.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << pattern;
  }
  path_ = name.data();
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Rights are added before the iterator descends, so that locked folders can be listed and
    // emptied. Symbolic links are passed over, which keeps their targets unchanged.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return "";
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string read_file_quietly(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string pink_line(std::string_view msg) { return "\x1b[1;95m" + std::string(msg) + "\x1b[0m\n"; }

std::string warning_line(std::string_view msg) { return "\x1b[1;93m" + std::string(msg) + "\x1b[0m\n"; }

std::string error_line(std::string_view msg) { return "\x1b[1;91m✗ " + std::string(msg) + "\x1b[0m\n"; }

std::string success_line(std::string_view msg) { return "\x1b[1;92m✓ " + std::string(msg) + "\x1b[0m\n"; }

bool running_as_root() { return ::geteuid() == 0; }

ChildResult run_in_child(const std::function<int()>& body, bool as_nobody) {
  // Text still buffered at the fork would be copied into the child and appear in its captured
  // output.
  std::cout.flush();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[1]);
    // The group goes first: after setuid() the process may no longer change it.
    if (as_nobody && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(125);
    }
    int code = 126;
    try {
      code = body();
    } catch (...) {
      code = 124;
    }
    // _exit() flushes no buffers, so output not written here would be lost.
    std::cout.flush();
    std::fflush(stdout);
    ::_exit(code);
  }
  ::close(pipe_fds[1]);
  ChildResult result;
  char chunk[4096];
  ssize_t got = 0;
  // Reading to the end comes before waitpid(), since a child blocked on a full pipe would never
  // exit.
  while ((got = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0) {
    result.output.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit with 3 gives 3; death by SIGKILL gives -9.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return result;
}

char process_state(const std::string& pid) {
  const std::string stat = read_file_quietly("/proc/" + pid + "/stat");
  // The program name may itself contain ")": in "42 (a) b) S 1" only the last one leads to the
  // state S.
  const auto close_paren = stat.rfind(')');
  return close_paren == std::string::npos || close_paren + 2 >= stat.size() ? '\0' : stat[close_paren + 2];
}

bool process_ends(const std::string& pid) {
  for (int i = 0; i < 1000; ++i) {
    const char state = process_state(pid);
    if (state == '\0' || state == 'Z') {
      return true;
    }
    ::usleep(10000);
  }
  return false;
}
