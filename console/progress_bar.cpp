/*
 * Draws a percentage bar that is rewritten on one terminal row. The number of symbols comes from
 * display widths measured at construction and from the terminal's columns. Each redraw turns the
 * stored progress into a percentage text, then into a line and its width, and hands both to
 * draw_open_line. update checks the terminal's width itself, so it also works without a start
 * before it.
 */
#include "console/progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "console/messages.h"
#include "console/pause.h"
#include "console/terminal.h"
#include "console/unicode_text.h"

namespace {

// Rounds down where C++ division cuts toward zero: -30 / 100 is 0 with remainder -30 and the signs
// differ, so the result is -1. `b` must not be 0.
long long floor_div(long long a, long long b) {
  const long long q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

// Members are initialised in the order the class declares them, so the widths are measured on
// strings already moved into place and must stay declared after them.
RomanticProgressBar::RomanticProgressBar(Options options)
    : total_(options.total),
      prefix_(std::move(options.prefix)),
      suffix_(std::move(options.suffix)),
      length_(options.length),
      fill_(std::move(options.fill)),
      empty_(std::move(options.empty)),
      texts_width_(static_cast<long long>(display_width(prefix_ + " |" + "| " + "% " + suffix_))),
      fill_width_(static_cast<long long>(display_width(fill_))),
      empty_width_(static_cast<long long>(display_width(empty_))),
      symbols_(length_) {}

void RomanticProgressBar::start() {
  fit_to_columns(terminal_columns());
  update(0);
}

void RomanticProgressBar::fit_to_columns(long long columns) {
  symbols_ = length_;
  columns_ = std::max(columns, 0LL);
  const long long symbol_width = std::max(fill_width_, empty_width_);
  if (columns <= 0 || symbol_width == 0) {
    return;
  }
  // Everything of the line but its symbols, with the percentage at its widest up to 100.
  const long long texts = texts_width_ + 5;  // "100.0"
  // The wider symbol decides, so the line fits at any mix of the two. With texts of 18 + 5 columns
  // and a symbol of 2, 48 columns leave room for (48 - 23) / 2 = 12.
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
  // The phone was turned. The width is asked at every redraw: while a child holds the
  // terminal, the resize signal goes to the child's group and not to the tool.
  if (const long long columns = terminal_columns(); columns > 0 && columns != columns_) {
    // A width of 0 does not get here, so a fit made by calling fit_to_columns directly stays when
    // standard output is no terminal.
    fit_to_columns(columns);
  }
  const std::string percent = percent_text();
  // Shown at the caller's next pause or flush.
  draw_open_line(compose_line(percent), static_cast<std::size_t>(line_width(percent)), columns_,
                 /*stays_at_bottom=*/true);
}

void RomanticProgressBar::finish() {
  update(total_);
  end_open_line();
}

std::string RomanticProgressBar::format_line() const { return compose_line(percent_text()); }

std::string RomanticProgressBar::percent_text() const {
  const double percent = 100.0 * (static_cast<double>(current_) / static_cast<double>(total_));
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%.1f", percent);
  // snprintf returns the length it wanted to write, or a negative value on failure; the clamp
  // keeps it within what `text` holds.
  return std::string(text, static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof text) - 1)));
}

long long RomanticProgressBar::line_width(std::string_view percent) const {
  // Must count symbols as compose_line does. With 30 symbols, 15 of 10 gives 45 filled and no
  // empty ones, and -1 of 100 gives -1 filled, drawn as none, and 31 empty.
  const long long filled_length = floor_div(symbols_ * current_, total_);
  return texts_width_ + static_cast<long long>(percent.size()) + fill_width_ * std::max(filled_length, 0LL) +
         empty_width_ * std::max(symbols_ - filled_length, 0LL);
}

std::string RomanticProgressBar::compose_line(std::string_view percent) const {
  const long long filled_length = floor_div(symbols_ * current_, total_);
  // Built in one string: the bar is redrawn for every rule.
  constexpr std::string_view START = "\r\x1b[1;95m";
  constexpr std::string_view END = "\x1b[0m";
  std::string line;
  // A negative count cast to size_t would ask for a huge reserve.
  const auto count = [](long long n) { return static_cast<std::size_t>(std::max(n, 0LL)); };
  line.reserve(START.size() + prefix_.size() + 4 + fill_.size() * count(filled_length) +
               empty_.size() * count(symbols_ - filled_length) + percent.size() + suffix_.size() + END.size());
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
  line += percent;
  line += "% ";
  line += suffix_;
  line += END;
  return line;
}

void play_animation(std::string prefix, std::string fill, std::chrono::milliseconds pause, CallSite caller) {
  RomanticProgressBar bar({.prefix = std::move(prefix), .suffix = "完成", .fill = std::move(fill)});
  bar.start();
  // The total stays at its default of 100, so `i` is the percentage; both ends are included, which
  // makes 101 pauses.
  for (int i = 0; i <= 100; ++i) {
    bar.update(i);
    pause_for(pause, caller);
  }
  bar.finish();
}
