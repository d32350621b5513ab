#include "workspace/shell.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <paths.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/interrupt.h"
#include "console/messages.h"
#include "console/terminal.h"
#include "console/unicode_text.h"
#include "console/visible_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// The clock that commands run with a time limit show, while one lives at a terminal.
CommandClock* shown_clock = nullptr;

// Where the command's output goes.
enum class Output {
  Shared,    // the tool's standard streams
  Discarded  // output and errors to /dev/null, standard input kept
};

// In the keeper: the tool has died, so the command's group (the keeper with it) ends.
extern "C" void on_tool_death(int) { ::kill(0, SIGKILL); }

// The keeper: the tool's child, leader of a process group of its own, and the shell's
// parent. It lives as long as the command: when the tool dies, even by SIGKILL, its
// parent-death signal makes it kill the whole group, so that no archive tool goes on
// writing after the tool is gone (the shell may run the command as a child of its own,
// which a parent-death signal of the shell would not reach). It stops with its group
// (Ctrl-Z), which shows the tool the stop, and it ends as the shell ended: with its exit
// status or by its signal. An exec failure is written as an errno to `report_fd`.
[[noreturn]] void keep_command(const std::string& cmd, Output output, pid_t tool, int report_fd) {
  ::setpgid(0, 0);
  struct sigaction on_death = {};
  on_death.sa_handler = on_tool_death;
  sigemptyset(&on_death.sa_mask);
  ::sigaction(SIGUSR1, &on_death, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
  if (::getppid() != tool) {
    ::kill(0, SIGKILL);  // the tool died before the signal was set
  }
  const pid_t shell = ::fork();
  if (shell == 0) {
    if (output == Output::Discarded) {
      const int null_fd = ::open("/dev/null", O_WRONLY);
      if (null_fd >= 0) {
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        ::close(null_fd);
      }
    }
    ::execl(_PATH_BSHELL, "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    const int exec_error = errno;
    (void)!::write(report_fd, &exec_error, sizeof exec_error);
    ::_exit(127);
  }
  if (shell < 0) {
    const int fork_error = errno;
    (void)!::write(report_fd, &fork_error, sizeof fork_error);
    ::_exit(127);
  }
  ::close(report_fd);
  // The signals that end the command reach the keeper too; it reports how the shell ended.
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    std::signal(signal, SIG_IGN);
  }
  int status = 0;
  while (::waitpid(shell, &status, 0) < 0) {
    if (errno != EINTR) {
      ::_exit(127);
    }
  }
  if (WIFEXITED(status)) {
    ::_exit(WEXITSTATUS(status));
  }
  const int signal = WTERMSIG(status);
  const rlimit no_core = {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  std::signal(signal, SIG_DFL);
  ::kill(::getpid(), signal);
  ::_exit(128 + signal);
}

// Starts `_PATH_BSHELL -c cmd` under a keeper (keep_command) in a process group of its
// own: the keeper's pid, which is the group's id, or -1 with the reason in `why`. A shell
// that cannot be executed is reported here, through a pipe closed on exec, rather than as
// exit status 127.
pid_t start_shell(const std::string& cmd, Output output, std::string& why) {
  flush_output();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    why = std::string("无法创建进程: ") + std::strerror(errno);
    return -1;
  }
  const pid_t tool = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    keep_command(cmd, output, tool, report[1]);
  }
  const int fork_error = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    why = std::string("无法创建进程: ") + std::strerror(fork_error);
    return -1;
  }
  ::setpgid(pid, pid);  // also in the parent, so the group exists before it is used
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

// The terminal's foreground for a command's process group: handed to the group while the
// tool holds it (standard input is a terminal whose foreground is the tool's group), and
// taken back when the command stops or ends.
class ForegroundHandover {
 public:
  explicit ForegroundHandover(pid_t group) : group_(group) { hand_over(); }
  ~ForegroundHandover() { take_back(); }
  ForegroundHandover(const ForegroundHandover&) = delete;
  ForegroundHandover& operator=(const ForegroundHandover&) = delete;

  void hand_over() {
    if (!handed_ && ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp()) {
      handed_ = set_foreground(group_);
    }
  }
  void take_back() {
    if (handed_) {
      set_foreground(::getpgrp());
      handed_ = false;
    }
  }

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

  pid_t group_;
  bool handed_ = false;
};

// Ends the whole group of `pid` and reaps the keeper.
void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Runs `cmd` in a process group of its own and waits for it, at most `limit` when given.
// While the command holds the terminal, Ctrl-Z stops its group; the tool then stops its
// own job as well (the shell the user typed in sees it stopped), and when it is
// continued (`fg`) it hands the terminal back to the group and continues it. The time
// the command was stopped does not count against `limit`. Ctrl-C that ended the command,
// or an interrupt of the tool (which ends the group), throws KeyboardInterrupt.
LimitedRun run_command(const std::string& cmd, Output output, std::optional<std::chrono::seconds> limit) {
  LimitedRun run;
  const pid_t pid = start_shell(cmd, output, run.error);
  if (pid < 0) {
    return run;
  }
  int status = 0;
  {
    ForegroundHandover handover(pid);
    auto deadline = Clock::now() + limit.value_or(std::chrono::seconds(0));
    long long shown_seconds = -1;
    for (;;) {
      if (limit && shown_clock != nullptr) {  // once a second, as the limit counts time
        const auto ran = std::chrono::duration_cast<std::chrono::seconds>(*limit - (deadline - Clock::now()));
        const long long seconds = std::max(0LL, static_cast<long long>(ran.count()));
        if (seconds != shown_seconds) {
          shown_seconds = seconds;
          shown_clock->show(seconds, static_cast<int>(limit->count()));
        }
      }
      const pid_t done = ::waitpid(pid, &status, WNOHANG | WUNTRACED);
      if (done == pid && WIFSTOPPED(status)) {
        const auto stopped_at = Clock::now();
        handover.take_back();
        ::kill(0, SIGTSTP);  // returns when the tool is continued (at once without job control)
        handover.hand_over();
        ::kill(-pid, SIGCONT);
        deadline += Clock::now() - stopped_at;
        continue;
      }
      if (done == pid) {
        break;
      }
      if (done < 0 && errno != EINTR) {
        run.error = std::string("等待命令结束失败: ") + std::strerror(errno);
        kill_group(pid);
        return run;
      }
      if (interrupt_requested()) {
        kill_group(pid);
        throw_if_interrupted();
      }
      if (limit && Clock::now() >= deadline) {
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
  const LimitedRun run = run_command(cmd, Output::Shared, std::nullopt);
  if (run.outcome != LimitedRun::Outcome::Finished) {
    print_error(run.error);
    return false;
  }
  if (run.status != 0) {
    print_error("错误码 " + std::to_string(run.status) + ": " + visible_text(cmd));
    return false;
  }
  return true;
}

LimitedRun run_with_time_limit(const std::string& cmd, int limit_seconds) {
  return run_command(cmd, Output::Discarded, std::chrono::seconds(limit_seconds));
}

CommandClock::CommandClock(std::string line) : line_(std::move(line)) {
  if (::isatty(STDOUT_FILENO) != 1) {
    print_pink(line_);
    return;
  }
  end_open_line();
  const std::string drawn = std::string(PINK) + line_ + std::string(RESET);
  draw_open_line(drawn, display_width(line_), terminal_columns());
  shown_clock = this;
}

CommandClock::~CommandClock() {
  if (shown_clock == this) {
    shown_clock = nullptr;
  }
}

void CommandClock::show(long long seconds, int limit_seconds) {
  const std::string count =
      "已用 " + std::to_string(seconds) + " 秒 / 限时 " + std::to_string(limit_seconds) + " 秒";
  const std::string whole = line_ + " " + count;
  const long long columns = terminal_columns();
  if (!count_below_ && columns > 0 && static_cast<long long>(display_width(whole)) > columns) {
    // Redrawn in place, the wrapped line would leave a row behind every second.
    draw_open_line("\r" + std::string(PINK) + line_ + std::string(RESET), display_width(line_), columns);
    end_open_line();
    count_below_ = true;
  }
  const std::string& shown = count_below_ ? count : whole;
  draw_open_line("\r" + std::string(PINK) + shown + std::string(RESET), display_width(shown), columns);
  flush_output();
}
