#include "console/progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string_view>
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
  const int percent_length = std::snprintf(percent_text, sizeof percent_text, "%.1f", percent);
  // Built in one string: the bar is redrawn for every rule.
  constexpr std::string_view START = "\r\x1b[1;95m";
  constexpr std::string_view END = "\x1b[0m";
  std::string line;
  const auto count = [](long long n) { return static_cast<std::size_t>(std::max(n, 0LL)); };
  line.reserve(START.size() + prefix_.size() + 4 + fill_.size() * count(filled_length) +
               empty_.size() * count(symbols_ - filled_length) + sizeof percent_text + suffix_.size() + END.size());
  line += START;
  line += prefix_;
  line += " |";
  for (long long i = 0; i < filled_length; ++i) {
    line += fill_;
  }
  for (long long i = filled_length; i < symbols_; ++i) {
    line += empty_;
  }
  line += "| ";
  line.append(percent_text, static_cast<std::size_t>(percent_length));
  line += "% ";
  line += suffix_;
  line += END;
  return line;
}
