#include "console/terminal.h"

#include <csignal>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t resizes = 0;  // written by the handler only

extern "C" void on_resize(int) { resizes = resizes + 1; }

}  // namespace

long long terminal_columns() {
  winsize size{};
  return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void watch_terminal_size() {
  struct sigaction action = {};
  action.sa_handler = on_resize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &action, nullptr);
}

unsigned long terminal_resizes() { return static_cast<unsigned long>(resizes); }
