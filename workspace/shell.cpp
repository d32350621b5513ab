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
#include <poll.h>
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
  Shared,   // the tool's standard streams
  Captured  // output and errors into a pipe that the tool reads, input from /dev/null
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
// `output_fd`, when not -1, is the write end of the pipe of a captured command.
[[noreturn]] void keep_command(const std::string& cmd, Output output, pid_t tool, int report_fd, int output_fd) {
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
    if (output == Output::Captured) {
      // A question of the command gets the end of input at once, instead of waiting for
      // an answer at a terminal where its text is not shown.
      const int null_fd = ::open("/dev/null", O_RDONLY);
      if (null_fd >= 0) {
        ::dup2(null_fd, STDIN_FILENO);
        ::close(null_fd);
      }
      ::dup2(output_fd, STDOUT_FILENO);
      ::dup2(output_fd, STDERR_FILENO);
      ::close(output_fd);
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
  if (output_fd >= 0) {
    ::close(output_fd);
  }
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
// exit status 127. `output_fd` as in keep_command; the tool closes it here.
pid_t start_shell(const std::string& cmd, Output output, int output_fd, std::string& why) {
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
    keep_command(cmd, output, tool, report[1], output_fd);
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

// The last OUTPUT_TAIL_BYTES of what a captured command writes, read from its pipe while
// the tool waits, so that the command never blocks on a full pipe.
class OutputTail {
 public:
  // `on_line`, when given, gets each line of the output as it comes.
  explicit OutputTail(const std::function<void(std::string_view)>* on_line = nullptr) : on_line_(on_line) {}
  ~OutputTail() {
    close_write_end();
    if (read_end_ >= 0) {
      ::close(read_end_);
    }
  }
  OutputTail(const OutputTail&) = delete;
  OutputTail& operator=(const OutputTail&) = delete;

  // Opens the pipe; false, with the reason, when it cannot be made.
  bool open(std::string& why) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      why = std::string("无法创建管道: ") + std::strerror(errno);
      return false;
    }
    read_end_ = ends[0];
    write_end_ = ends[1];
    ::fcntl(read_end_, F_SETFL, O_NONBLOCK);
    return true;
  }

  // The end the command writes to (-1 without a pipe), and closing it in the tool.
  int write_end() const { return write_end_; }
  void close_write_end() {
    if (write_end_ >= 0) {
      ::close(write_end_);
      write_end_ = -1;
    }
  }

  // Waits up to `timeout_ms` for output and reads what is there; without a pipe, or once
  // every writer has closed it (poll would return at once), it only sleeps.
  void wait_and_read(int timeout_ms) {
    if (read_end_ >= 0 && !writers_gone_) {
      pollfd ready{read_end_, POLLIN, 0};
      if (::poll(&ready, 1, timeout_ms) > 0) {
        read_available();
      }
      return;
    }
    const timespec tick{0, static_cast<long>(timeout_ms) * 1'000'000};
    ::nanosleep(&tick, nullptr);
  }

  // Reads what the pipe holds now, without waiting.
  void read_available() {
    if (read_end_ < 0) {
      return;
    }
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::read(read_end_, chunk, sizeof chunk);
      if (got > 0) {
        pass_lines_on(std::string_view(chunk, static_cast<std::size_t>(got)));
        text_.append(chunk, static_cast<std::size_t>(got));
        if (text_.size() > 2 * OUTPUT_TAIL_BYTES) {
          text_.erase(0, text_.size() - OUTPUT_TAIL_BYTES);
        }
        continue;
      }
      if (got < 0 && errno == EINTR) {
        continue;
      }
      writers_gone_ = got == 0;
      return;
    }
  }

  // What was kept: the last OUTPUT_TAIL_BYTES.
  std::string take() {
    if (text_.size() > OUTPUT_TAIL_BYTES) {
      text_.erase(0, text_.size() - OUTPUT_TAIL_BYTES);
    }
    return std::move(text_);
  }

 private:
  // Gives `on_line_` each line that `bytes` completes; a carriage return ends a line as a
  // line feed does. A line longer than OUTPUT_TAIL_BYTES is given in pieces.
  void pass_lines_on(std::string_view bytes) {
    if (on_line_ == nullptr) {
      return;
    }
    for (const char c : bytes) {
      if (c == '\n' || c == '\r' || line_.size() >= OUTPUT_TAIL_BYTES) {
        (*on_line_)(line_);
        line_.clear();
        if (c == '\n' || c == '\r') {
          continue;
        }
      }
      line_ += c;
    }
  }

  const std::function<void(std::string_view)>* on_line_ = nullptr;
  std::string line_;
  int read_end_ = -1;
  int write_end_ = -1;
  bool writers_gone_ = false;
  std::string text_;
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
LimitedRun run_command(const std::string& cmd, Output output, std::optional<std::chrono::seconds> limit,
                       const LiveOutput* live = nullptr) {
  LimitedRun run;
  OutputTail tail(live != nullptr ? &live->line : nullptr);
  auto last_tick = Clock::now();
  if (output == Output::Captured && !tail.open(run.error)) {
    return run;
  }
  const pid_t pid = start_shell(cmd, output, tail.write_end(), run.error);
  tail.close_write_end();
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
        tail.read_available();
        run.output_tail = tail.take();
        return run;
      }
      if (interrupt_requested()) {
        kill_group(pid);
        throw_if_interrupted();
      }
      if (limit && Clock::now() >= deadline) {
        kill_group(pid);
        tail.read_available();
        run.output_tail = tail.take();
        run.outcome = LimitedRun::Outcome::TimedOut;
        return run;
      }
      tail.wait_and_read(10);
      if (live != nullptr && Clock::now() - last_tick >= std::chrono::milliseconds(100)) {
        last_tick = Clock::now();
        live->tick();
      }
    }
  }
  // Leftovers of the group (a child that outlived the shell) do not outlive the run.
  ::kill(-pid, SIGKILL);
  tail.read_available();
  run.output_tail = tail.take();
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
  return run_command(cmd, Output::Captured, std::chrono::seconds(limit_seconds));
}

LimitedRun run_with_live_output(const std::string& cmd, const LiveOutput& live) {
  return run_command(cmd, Output::Captured, std::nullopt, &live);
}

std::vector<std::string> last_output_lines(std::string_view tail, std::size_t count) {
  if (tail.size() >= OUTPUT_TAIL_BYTES) {  // the first line may have lost its start
    const std::size_t first_end = tail.find_first_of("\r\n");
    if (first_end != std::string_view::npos) {
      tail.remove_prefix(first_end + 1);
    }
  }
  std::vector<std::string> lines;
  std::size_t end = tail.size();
  while (end > 0 && lines.size() < count) {
    const std::size_t line_end = tail.find_last_of("\r\n", end - 1);
    const std::size_t start = line_end == std::string_view::npos ? 0 : line_end + 1;
    const std::string_view line = tail.substr(start, end - start);
    if (line.find_first_not_of(" \t") != std::string_view::npos) {  // blank lines and progress redraws say nothing
      lines.push_back(visible_text(line));
    }
    end = line_end == std::string_view::npos ? 0 : line_end;
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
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
