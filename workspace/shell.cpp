#include "workspace/shell.h"

#include <cerrno>
#include <cstring>

#include <paths.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/interrupt.h"
#include "console/messages.h"

extern char** environ;

namespace {

// Starts `_PATH_BSHELL -c cmd` and waits for it: the exit status, or minus the signal
// number that ended the shell. Empty `why` on success of the wait.
int run_shell(const std::string& cmd, std::string& why) {
  flush_output();
  const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
  pid_t pid = 0;
  const int spawn_error =
      ::posix_spawn(&pid, _PATH_BSHELL, nullptr, nullptr, const_cast<char**>(argv), environ);
  if (spawn_error != 0) {
    why = std::string("无法启动 ") + _PATH_BSHELL + ": " + std::strerror(spawn_error);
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
    print_error("错误码 " + std::to_string(status) + ": " + cmd);
    return false;
  }
  return true;
}
