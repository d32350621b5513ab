#include "workspace/shell.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <paths.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/interrupt.h"
#include "console/messages.h"
#include "console/visible_text.h"

namespace {

// How the child is set up before it becomes the shell.
enum class ChildSetup {
  Shared,              // the tool's process group and standard streams
  OwnGroupQuietOutput  // a process group of its own; output and errors to /dev/null
};

// Starts `_PATH_BSHELL -c cmd` as a child: its pid, or -1 with the reason in `why`. A
// shell that cannot be executed is reported here, through a pipe closed on exec, rather
// than as exit status 127.
pid_t start_shell(const std::string& cmd, ChildSetup setup, std::string& why) {
  flush_output();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    why = std::string("无法创建进程: ") + std::strerror(errno);
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    if (setup == ChildSetup::OwnGroupQuietOutput) {
      ::setpgid(0, 0);
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGTTOU, SIG_DFL);
      const int null_fd = ::open("/dev/null", O_WRONLY);
      if (null_fd >= 0) {
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        ::close(null_fd);
      }
    }
    ::execl(_PATH_BSHELL, "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    const int exec_error = errno;
    (void)!::write(report[1], &exec_error, sizeof exec_error);
    ::_exit(127);
  }
  const int fork_error = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    why = std::string("无法创建进程: ") + std::strerror(fork_error);
    return -1;
  }
  if (setup == ChildSetup::OwnGroupQuietOutput) {
    ::setpgid(pid, pid);  // also in the parent, so the group exists before it is used
  }
  int exec_error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    why = std::string("无法启动 ") + _PATH_BSHELL + ": " + std::strerror(exec_error);
    return -1;
  }
  return pid;
}

// Runs `cmd` through the shell with the tool's streams and waits for it: the exit
// status, or minus the signal number that ended the shell. Empty `why` on success.
int run_shell(const std::string& cmd, std::string& why) {
  const pid_t pid = start_shell(cmd, ChildSetup::Shared, why);
  if (pid < 0) {
    return -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      why = std::string("等待命令结束失败: ") + std::strerror(errno);
      return -1;
    }
  }
  if (WIFSIGNALED(status)) {
    return -WTERMSIG(status);
  }
  return WEXITSTATUS(status);
}

// While it lives, the process group `group` is the terminal's foreground group (when
// standard input is a terminal that the tool holds in the foreground).
class ForegroundHandover {
 public:
  explicit ForegroundHandover(pid_t group) {
    if (::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp()) {
      handed_ = set_foreground(group);
    }
  }
  ~ForegroundHandover() {
    if (handed_) {
      set_foreground(::getpgrp());
    }
  }
  ForegroundHandover(const ForegroundHandover&) = delete;
  ForegroundHandover& operator=(const ForegroundHandover&) = delete;

 private:
  // A background group that changes the foreground gets SIGTTOU; it is ignored here.
  static bool set_foreground(pid_t group) {
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTTOU, &ignore, &old);
    const bool ok = ::tcsetpgrp(STDIN_FILENO, group) == 0;
    ::sigaction(SIGTTOU, &old, nullptr);
    return ok;
  }

  bool handed_ = false;
};

// Ends the whole group of `pid` and reaps the shell.
void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

bool executeCommand(const std::string& cmd) {
  std::string why;
  const int status = run_shell(cmd, why);
  throw_if_interrupted();
  if (!why.empty()) {
    print_error(why);
    return false;
  }
  if (status != 0) {
    print_error("错误码 " + std::to_string(status) + ": " + visible_text(cmd));
    return false;
  }
  return true;
}

LimitedRun run_with_time_limit(const std::string& cmd, int limit_seconds) {
  LimitedRun run;
  const pid_t pid = start_shell(cmd, ChildSetup::OwnGroupQuietOutput, run.error);
  if (pid < 0) {
    return run;
  }
  int status = 0;
  {
    const ForegroundHandover handover(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    for (;;) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        break;
      }
      if (done < 0 && errno != EINTR) {
        run.error = std::string("等待打包命令失败: ") + std::strerror(errno);
        kill_group(pid);
        return run;
      }
      if (interrupt_requested()) {
        kill_group(pid);
        throw_if_interrupted();
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        kill_group(pid);
        run.outcome = LimitedRun::Outcome::TimedOut;
        return run;
      }
      const timespec tick{0, 10'000'000};
      ::nanosleep(&tick, nullptr);
    }
  }
  // Leftovers of the group (a child that outlived the shell) do not outlive the run.
  ::kill(-pid, SIGKILL);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) {
    throw KeyboardInterrupt(CallSite::current());  // Ctrl-C went to the command's group
  }
  run.outcome = LimitedRun::Outcome::Finished;
  run.status = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
  return run;
}
