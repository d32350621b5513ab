/*
 * Runs a tool binary as a child process inside a run directory and hands back its output and exit
 * code for end-to-end tests. There are two ways in: RunDir::run feeds a fixed input through pipes,
 * while PtySession keeps a terminal open so that a test can wait for text, answer and resize
 * before it calls finish. Both fork, let the child enter exec_tool, collect stdout and stderr
 * separately, and decode the wait status. Both then wait until the folders the tool set aside are
 * gone. Children still running after their time limit are killed and reported as a test failure.
 */
#include "tests/e2e_harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

// The run directory's own bin comes first, so the stub `clear` written by RunDir is found before
// the system's.
std::string path_env(const std::string& dir) { return "PATH=" + dir + "/bin:/usr/bin:/bin"; }

// Executes `binary` with `args` in `dir` with a small, fixed environment; never returns.
[[noreturn]] void exec_tool(const std::string& binary, const std::string& dir,
                            const std::vector<std::string>& args = {},
                            const std::vector<std::string>& environment = {}) {
  // Failures before the tool starts show up as exit codes: 120 for the directory, 121 for exec,
  // 122 for a limit and 123 for the change of user.
  if (::chdir(dir.c_str()) != 0) {
    ::_exit(120);
  }
  // `env` holds bare pointers into these strings, so they must be named locals that live until
  // execve.
  const std::string path = path_env(dir);
  const std::string home = "HOME=" + dir;
  std::vector<char*> env = {const_cast<char*>(path.c_str()), const_cast<char*>(home.c_str()),
                            const_cast<char*>("LANG=C.UTF-8")};
  for (const std::string& variable : environment) {
    env.push_back(const_cast<char*>(variable.c_str()));
  }
  env.push_back(nullptr);
  // Taken only after the last push_back, because growing the vector may move its storage.
  char* const* envp = env.data();
  // An ignored signal stays ignored across exec, and RunDir::run ignores SIGPIPE in the test
  // process. Without the reset, later tools would start with it ignored.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGPIPE, SIG_DFL);
  // A cross-built tool runs through its emulator, named at build time.
  const std::string launcher = ROSEKIT_TOOL_LAUNCHER;
  if (!launcher.empty()) {
    char* const argv[] = {const_cast<char*>(launcher.c_str()), const_cast<char*>(binary.c_str()), nullptr};
    ::execve(launcher.c_str(), argv, envp);
    ::_exit(121);
  }
  std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
  for (const auto& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  ::execve(binary.c_str(), argv.data(), envp);
  ::_exit(121);
}

constexpr uid_t NOBODY = 65534;

// Makes the user nobody the owner of `dir` and everything below it (links themselves).
void give_to_nobody(const std::string& dir) {
  // The iterator yields only what lies below `dir`, so `dir` itself is changed first. With `ec`, a
  // directory that cannot be read ends the walk instead of throwing.
  std::error_code ec;
  ::lchown(dir.c_str(), NOBODY, NOBODY);
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    ::lchown(it->path().c_str(), NOBODY, NOBODY);
  }
}

// Lowers the soft limit of `resource` to `soft`, when given; in the forked child.
void lower_soft_limit(int resource, const std::optional<rlim_t>& soft) {
  if (!soft) {
    return;
  }
  // The current limits are read first so that the hard limit is kept. A soft value above it makes
  // setrlimit fail, and the child exits with 122.
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) {
    ::_exit(122);
  }
  limit.rlim_cur = *soft;
  if (::setrlimit(resource, &limit) != 0) {
    ::_exit(122);
  }
}

// In the forked child before exec: the limits and the user of `options`.
void apply_options(const RunOptions& options) {
  lower_soft_limit(RLIMIT_FSIZE, options.file_size_limit);
  lower_soft_limit(RLIMIT_AS, options.address_space_limit);
  // Groups and gid must change before the uid, since after setuid the process no longer has the
  // right to change them. When the tests don't run as root, the option has no effect.
  if (options.as_nobody && ::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) {
    ::_exit(123);
  }
}

// An exit code stays as it is and death by a signal becomes negative: exit(3) gives 3, SIGKILL
// gives -9. The two ranges cannot overlap.
int decode_status(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Waits for `pid` until `deadline`; kills it when the time is up.
int wait_until(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  for (;;) {
    // Asked before the clock is read, so a child that has already ended is reaped normally even
    // when the deadline has passed.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return decode_status(status);
    }
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "the tool did not end in time; killed";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return decode_status(status);
    }
    ::usleep(2000);
  }
}

// Appends at most one chunk of 8192 bytes. False means end of file, an error or, on a non-blocking
// descriptor, nothing to read just now; RunDir::run takes it as closed, PtySession::pump as empty
// for the moment.
bool drain(int fd, std::string& into) {
  char chunk[8192];
  const ssize_t got = ::read(fd, chunk, sizeof chunk);
  if (got > 0) {
    into.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
  return false;
}

}  // namespace

RunOptions recording_tool_calls(const std::string& log) {
  RunOptions options;
  options.environment = {"LD_PRELOAD=" + std::string(SYNC_RECORDER), "ROSEKIT_SYNC_LOG=" + log,
                         "ASAN_OPTIONS=verify_asan_link_order=0"};  // a sanitized tool takes it too
  return options;
}

// Checks the log for this order: sync of the PAK, sync of its folder, rename to the proved state,
// removal of the copy. Returns an empty string when it holds, otherwise the reason followed by the
// whole log.
std::string write_back_order_fault(const std::string& log, const std::string& pak,
                                   const std::string& copy) {
  std::vector<std::string> calls;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) {
    calls.push_back(line);
  }
  // The index of the first call from `from` on that `is` accepts; calls.size() when none.
  const auto first = [&](std::size_t from, const std::function<bool(const std::string&)>& is) {
    from = std::min(from, calls.size());
    return static_cast<std::size_t>(
        std::find_if(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end(), is) -
        calls.begin());
  };
  // The log is compared with the resolved path, so `pak` must still exist here or canonical
  // throws. `copy` is compared exactly as given.
  const std::string canonical = std::filesystem::canonical(pak).string();
  const std::size_t pak_synced =
      first(0, [&](const std::string& call) { return call == "fsync " + canonical; });
  // The search starts at the PAK's sync, so an earlier sync of the folder does not count.
  const std::size_t folder_synced = first(pak_synced, [&](const std::string& call) {
    return call == "fsync " + std::filesystem::path(canonical).parent_path().string();
  });
  // Searched from the start of the log, as is the removal below: the earliest occurrence counts,
  // so one that comes too soon is caught even if a later one is in place.
  const std::size_t proved = first(0, [](const std::string& call) {
    return call.starts_with("rename ") && call.ends_with("/系统文件别删除打包日志 state proved");
  });
  const std::size_t copy_gone =
      first(0, [&](const std::string& call) { return call == "unlink " + copy; });
  std::string all;
  for (const std::string& call : calls) {
    all += call + "\n";
  }
  if (pak_synced == calls.size()) {
    return "the PAK was never synced:\n" + all;
  }
  if (folder_synced == calls.size() || proved == calls.size() || copy_gone == calls.size()) {
    return "the folder's sync, the proof or the copy's removal is missing:\n" + all;
  }
  // With the PAK synced at 0, the folder at 1, the proof at 2 and the removal at 3, 1 < 2 < 3
  // holds. Were the last two swapped, 3 < 2 would fail.
  if (!(folder_synced < proved && proved < copy_gone)) {
    return "out of order:\n" + all;
  }
  return "";
}

std::string fast_tool() { return ROSEKIT_FAST_BIN; }
std::string real_tool() { return ROSEKIT_REAL_BIN; }
std::string patient_tool() { return ROSEKIT_PATIENT_BIN; }

RunDir::RunDir() {
  std::filesystem::create_directories(dir_ / "bin");
  // The stub prints a visible marker, so a test can find screen clears in the captured output.
  write_file(dir_ / "bin/clear", "#!/bin/sh\nprintf '<clear>'\n");
  std::filesystem::permissions(dir_ / "bin/clear", std::filesystem::perms::owner_all);
}

RunResult RunDir::run(const std::string& binary, std::string_view input,
                      std::chrono::seconds limit) const {
  RunOptions options;
  options.limit = limit;
  return run(binary, input, options);
}

RunResult RunDir::run(const std::string& binary, std::string_view input, const RunOptions& options) const {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  // With a pipe this small, a tool that goes on writing soon blocks while at_pause runs and nobody
  // reads.
  if (!options.pause_at.empty() && ::fcntl(out_pipe[0], F_SETPIPE_SZ, 4096) < 0) {
    ADD_FAILURE() << "cannot shrink the output pipe";
  }
  std::string tool = binary;
  if (options.as_nobody && ::geteuid() == 0) {
    // The build tree may lie below a folder that only root may enter: run a copy.
    tool = path() + "/.rosekit-run-as-nobody";
    // Overwriting allows several runs in one directory. The copy is made before ownership changes,
    // so that it too belongs to nobody.
    std::filesystem::copy_file(binary, tool, std::filesystem::copy_options::overwrite_existing);
    give_to_nobody(path());
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    apply_options(options);
    ::dup2(in_pipe[0], STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    // The child must not keep its own copy of the input's write end, or it would never see the end
    // of its input.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      ::close(fd);
    }
    exec_tool(tool, path(), {}, options.environment);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // A write to a tool that has closed its input then returns an error instead of ending the test
  // process. The setting stays in force for the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  std::string pending(input);
  RunResult result;
  bool out_open = true, err_open = true;
  // Without a pause text this starts as true, so at_pause is never called.
  bool paused = options.pause_at.empty();
  const auto deadline = Clock::now() + options.limit;
  int in_fd = in_pipe[1];
  // Closing at once gives the tool an immediate end of input.
  if (pending.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  while ((out_open || err_open) && Clock::now() < deadline) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
    if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    // The 100 ms timeout brings control back to the loop condition, so the deadline is noticed
    // even when the tool is silent.
    if (::poll(fds.data(), fds.size(), 100) <= 0) {
      continue;
    }
    for (const auto& p : fds) {
      if (p.revents == 0) {
        continue;
      }
      if (p.fd == in_fd) {
        const ssize_t put = ::write(in_fd, pending.data(), pending.size());
        if (put > 0) {
          pending.erase(0, static_cast<std::size_t>(put));
        }
        // Once everything is written, closing signals end of input. On an error the rest of the
        // input is dropped and the output is still read.
        if (put < 0 || pending.empty()) {
          ::close(in_fd);
          in_fd = -1;
        }
      } else if (p.fd == out_pipe[0]) {
        out_open = drain(out_pipe[0], result.out);
        // All output so far is searched, not just the last chunk, so a text split between two
        // reads is found.
        if (!paused && result.out.find(options.pause_at) != std::string::npos) {
          paused = true;
          options.at_pause();  // the output stays unread meanwhile
        }
      } else {
        err_open = drain(err_pipe[0], result.err);
      }
    }
  }
  if (in_fd >= 0) {
    ::close(in_fd);
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  // The output can close before the process ends, hence five more seconds: with a limit of 60 s,
  // the kill comes after about 65 s.
  result.exit_code = wait_until(pid, deadline + std::chrono::seconds(5));
  wait_for_background_removal(path());
  return result;
}

void wait_for_background_removal(const std::string& run_dir) {
  const std::string dat = run_dir + "/ws/dat";
  // 600 rounds of 100 ms make one minute. A missing folder ends the wait at once, since nothing
  // can be left in it.
  for (int tenths = 0; tenths < 600; ++tenths) {
    bool aside = false;
    DIR* folder = ::opendir(dat.c_str());
    if (folder == nullptr) {
      return;
    }
    while (const dirent* entry = ::readdir(folder)) {
      aside |= std::string_view(entry->d_name).find(".rosekit-old-") != std::string_view::npos;
    }
    ::closedir(folder);
    if (!aside) {
      return;
    }
    ::usleep(100000);
  }
  ADD_FAILURE() << "what the tool set aside in " << dat << " was not removed within a minute";
}

// The tool gets a terminal for stdin and stdout, while stderr goes through a pipe of its own, so
// err_ never mixes with screen_.
PtySession::PtySession(const RunDir& dir, const std::string& binary, unsigned short columns,
                       const std::vector<std::string>& args)
    : run_dir_(dir.path()) {
  int err_pipe[2];
  if (::pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  winsize size{};
  size.ws_row = 50;
  size.ws_col = columns;
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    exec_tool(binary, dir.path(), args);
  }
  ::close(err_pipe[1]);
  // Both descriptors are made non-blocking because pump reads each until nothing is left; a
  // blocking read would hang there.
  err_fd_ = err_pipe[0];
  ::fcntl(master_, F_SETFL, O_NONBLOCK);
  ::fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

PtySession::~PtySession() {
  // A result of 0 means the child is still running; otherwise this call has already reaped it.
  // After finish, pid_ is -1 and the step is skipped.
  if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

void PtySession::pump(int timeout_ms) {
  pollfd fds[2] = {{master_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (::poll(fds, 2, timeout_ms) > 0) {
    while (drain(master_, screen_)) {
    }
    while (drain(err_fd_, err_)) {
    }
  }
}

// Looks through everything shown since the session began, so text that appeared earlier matches at
// once.
bool PtySession::wait_for(std::string_view text, std::chrono::seconds limit) {
  return wait_until([&] { return screen_.find(text) != std::string::npos; }, limit);
}

// Stops at the first prompt that does not appear in time, and sends no further answers.
bool PtySession::answer(const Dialogue& dialogue) {
  for (const auto& [prompt, answer] : dialogue) {
    if (!wait_for(prompt)) {
      return false;
    }
    send(answer);
  }
  return true;
}

bool PtySession::wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  // The condition is tested before the clock, so one that already holds succeeds whatever the
  // limit. Each round pumps for up to 10 ms to let new output in.
  while (!done()) {
    if (Clock::now() > deadline) {
      return false;
    }
    pump(10);
  }
  return true;
}

void PtySession::send(std::string_view bytes) {
  // A short write fails the test as well, as the tool would see only part of the keys.
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(master_, bytes.data(), bytes.size()));
}

void PtySession::resize(unsigned short columns) {
  winsize size{};
  size.ws_row = 50;
  size.ws_col = columns;
  // Setting a new size on the master makes the kernel send SIGWINCH to the terminal's foreground
  // process group.
  ASSERT_EQ(0, ::ioctl(master_, TIOCSWINSZ, &size));
}

// Waits for the tool to end by itself and returns all output of the session, not only what came
// after this call. Call it once, as it gives up pid_.
RunResult PtySession::finish(std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  RunResult result;
  int status = 0;
  for (;;) {
    // Reading goes on during the wait, or a tool with much left to print could block on a full
    // terminal buffer and never end.
    pump(20);
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      result.exit_code = decode_status(status);
      break;
    }
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "the tool did not end in time; killed";
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      result.exit_code = decode_status(status);
      break;
    }
  }
  // The child is reaped, and its number may be reused, so the destructor must not signal it.
  pid_ = -1;
  // Picks up what the tool wrote between the last pump and its end.
  pump(20);
  wait_for_background_removal(run_dir_);
  result.out = screen_;
  result.err = err_;
  return result;
}
