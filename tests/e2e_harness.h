// Running the real tool binary in a working directory of its own, with piped input or
// under a pseudo-terminal.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

#include "tests/test_util.h"

// The tool built with short pauses and a 2-second re-import limit, the tool with the
// real pauses, and the tool with short pauses and the real 120-second limit. All use the
// workspace "ws" of the directory they start in.
std::string fast_tool();
std::string real_tool();
std::string patient_tool();

struct RunResult {
  int exit_code = -1;  // exit status, or minus the signal number
  std::string out;
  std::string err;
};

// What a run changes about the tool's process, and how its output is read.
struct RunOptions {
  std::chrono::seconds limit = std::chrono::seconds(60);
  // When the tests run as root: the run directory is given to the user nobody, and the
  // tool runs as nobody, so that permission bits hold for it.
  bool as_nobody = false;
  // Soft limits in bytes, inherited by the tool's children: the largest file it may write
  // (RLIMIT_FSIZE) and its address space (RLIMIT_AS). The hard limits stay, so a child
  // may lift them again (`ulimit -S -f unlimited`).
  std::optional<rlim_t> file_size_limit;
  std::optional<rlim_t> address_space_limit;
  // Variables added to the tool's small, fixed environment ("NAME=value").
  std::vector<std::string> environment;
  // When standard output first contains `pause_at`, `at_pause` runs while the output is
  // left unread: a pipe of 4096 bytes, so the tool soon blocks in a write and gets no
  // further than that many bytes (plus its own buffer) past what was read.
  std::string pause_at;
  std::function<void()> at_pause;
};

// Options that preload the recorder of the tool's fsync, rename and unlink calls
// (tests/sync_recorder.cpp) into the tool, which writes them to `log`.
RunOptions recording_tool_calls(const std::string& log);

// What is wrong, in the calls that `log` recorded, with the order of a proved write-back
// into `pak` (a full path) whose safety copy is `copy` (as the tool names it): the PAK
// synced, then its folder, then the journal's proof renamed into place, then the copy
// removed. "" when that holds.
std::string write_back_order_fault(const std::string& log, const std::string& pak,
                                   const std::string& copy);

// A working directory for one run: "ws" is its workspace, "bin" (first on PATH) holds
// a `clear` that prints "<clear>" so the screen bytes are predictable.
class RunDir {
 public:
  RunDir();
  const std::string& path() const { return dir_.path(); }
  std::string operator/(std::string_view name) const { return dir_ / name; }
  std::string workspace(std::string_view name = "") const { return dir_ / ("ws/" + std::string(name)); }

  // Runs `binary` here with `input` on a pipe as standard input (closed at its end).
  RunResult run(const std::string& binary, std::string_view input,
                std::chrono::seconds limit = std::chrono::seconds(60)) const;
  RunResult run(const std::string& binary, std::string_view input, const RunOptions& options) const;

 private:
  ScopedTempDir dir_;
};

// Waits until nothing that a run in `run_dir` set aside from its unpack folder is left:
// the tool removes it in a process of its own, which may outlive the tool. A failure after
// a minute.
void wait_for_background_removal(const std::string& run_dir);

// Prompts of a run, each with the answer to type at it.
using Dialogue = std::vector<std::pair<std::string, std::string>>;

// The prompts of a run that takes the first PAK and the first rule file.
inline const Dialogue FIRST_PAK_AND_RULES = {{"按 Enter 键开始...", "\n"}, {"请选择: ", "1\n"}, {"请输入序号: ", "1\n"}};

// The tool under a pseudo-terminal `columns` wide: its standard output and input are the
// terminal, standard error goes to a pipe of its own.
class PtySession {
 public:
  // `args` are given to `binary` (a program other than the tool, such as a shell, may be run).
  PtySession(const RunDir& dir, const std::string& binary, unsigned short columns = 200,
             const std::vector<std::string>& args = {});
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Reads terminal output until it contains `text`; false when the time runs out first.
  bool wait_for(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(30));
  // Reads terminal output until `done` holds, so that a tool writing meanwhile is never
  // held up by a full terminal; false when the time runs out first.
  bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30));
  // Types `bytes` at the terminal ("\x03" is Ctrl-C, "\x04" end of input).
  void send(std::string_view bytes);
  // Waits for each prompt of `dialogue` in turn and types its answer; false when a prompt
  // does not come (the answers before it are typed).
  bool answer(const Dialogue& dialogue);
  // Makes the terminal `columns` wide, as turning a phone does: the tool gets SIGWINCH.
  void resize(unsigned short columns);
  // Waits for the tool to end and collects the rest of its output.
  RunResult finish(std::chrono::seconds limit = std::chrono::seconds(30));
  const std::string& screen() const { return screen_; }
  pid_t pid() const { return pid_; }

 private:
  void pump(int timeout_ms);

  std::string run_dir_;
  pid_t pid_ = -1;
  int master_ = -1;
  int err_fd_ = -1;
  std::string screen_;
  std::string err_;
};
