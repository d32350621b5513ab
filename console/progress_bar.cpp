#include "console/progress_bar.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "console/messages.h"

namespace {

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
      empty_(std::move(options.empty)) {}

void RomanticProgressBar::start() { update(0); }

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
  const long long filled_length = floor_div(length_ * current_, total_);
  char percent_text[64];
  std::snprintf(percent_text, sizeof percent_text, "%.1f", percent);
  return "\r\x1b[1;95m" + prefix_ + " |" + repeat_text(fill_, filled_length) +
         repeat_text(empty_, length_ - filled_length) + "| " + percent_text + "% " + suffix_ +
         "\x1b[0m";
}
