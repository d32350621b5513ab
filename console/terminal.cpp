/*
 * Reads the column count from the window size of standard output.
 */
#include "console/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

long long terminal_columns() {
  winsize size{};
  return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}
