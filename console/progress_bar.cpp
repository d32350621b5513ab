#include "console/progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <utility>

#include <sys/ioctl.h>
#include <unistd.h>

#include "console/messages.h"
#include "console/unicode_text.h"

namespace {

// The width of the terminal on standard output; 0 when it is no terminal or does not say.
long long terminal_columns() {
  winsize size{};
  return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

long long floor_div(long long a, long long b) {
  const long long q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

RomanticProgressBar::RomanticProgressBar(Options options)
    : total_(options.total),
      prefix_(std::move(options.prefix)),
      suffix_(std::move(options.suffix)),
      length_(options.length),
      fill_(std::move(options.fill)),
      empty_(std::move(options.empty)),
      symbols_(length_) {}

void RomanticProgressBar::start() {
  fit_to_columns(terminal_columns());
  update(0);
}

void RomanticProgressBar::fit_to_columns(long long columns) {
  symbols_ = length_;
  const auto symbol_width = static_cast<long long>(std::max(display_width(fill_), display_width(empty_)));
  if (columns <= 0 || symbol_width == 0) {
    return;
  }
  // Everything of the line but its symbols, with the percentage at its widest up to 100.
  const auto texts = static_cast<long long>(display_width(prefix_ + " |" + "| 100.0% " + suffix_));
  const long long room = (columns - texts) / symbol_width;
  if (room < length_) {
    symbols_ = std::max(room, 0LL);
  }
}

void RomanticProgressBar::update(long long progress) {
  current_ = progress;
  if (total_ == 0) {
    throw std::domain_error("float division by zero");
  }
  std::cout << format_line();  // shown at the caller's next pause or flush
}

void RomanticProgressBar::finish() {
  update(total_);
  std::cout << '\n';
}

std::string RomanticProgressBar::format_line() const {
  const double percent = 100.0 * (static_cast<double>(current_) / static_cast<double>(total_));
  const long long filled_length = floor_div(symbols_ * current_, total_);
  char percent_text[64];
  std::snprintf(percent_text, sizeof percent_text, "%.1f", percent);
  return "\r\x1b[1;95m" + prefix_ + " |" + repeat_text(fill_, filled_length) +
         repeat_text(empty_, symbols_ - filled_length) + "| " + percent_text + "% " + suffix_ +
         "\x1b[0m";
}
