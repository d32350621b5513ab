// The one-line pink progress bar, redrawn in place with a carriage return.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "console/errors.h"

class RomanticProgressBar {
 public:
  struct Options {
    long long total = 100;
    std::string prefix = "";
    std::string suffix = "";
    long long length = 30;
    std::string fill = "♥";
    std::string empty = "○";
  };

  explicit RomanticProgressBar(Options options);

  // 开始显示进度条: fits the bar to the terminal on standard output (fit_to_columns with
  // its width) and draws 0.
  void start();
  // A redraw on a terminal whose width changed fits the bar to the new width first, so
  // that a turned phone never wraps the line (see draw_open_line for what the earlier
  // drawing leaves). A line printed while the bar stands (print_pink ...) takes the bar's
  // row at a terminal, and the bar is drawn again below it; elsewhere it ends the bar's
  // line, and the next update draws a fresh bar below it.
  // Fits the bar to a terminal `columns` wide, so that redrawing the line never wraps it:
  // when the line at 100.0 % with all `length` symbols is wider, the bar gets as many
  // symbols as fit beside its texts (none when the texts alone are too wide). A width of
  // 0 (unknown, or no terminal) keeps all `length` symbols.
  void fit_to_columns(long long columns);
  // 更新进度条: stores `progress` and redraws, without a flush (the line reaches the
  // terminal with the caller's next pause or flush). Throws std::domain_error when total
  // is 0 (after storing `progress`, before writing anything).
  void update(long long progress);
  // 完成进度条: draws `total` and ends the line.
  void finish();

  // The line one update with `current` draws, from the carriage return to the reset.
  [[nodiscard]] std::string format_line() const;
  [[nodiscard]] long long current() const { return current_; }

 private:
  const long long total_;
  const std::string prefix_;
  const std::string suffix_;
  const long long length_;
  const std::string fill_;
  const std::string empty_;
  // The columns of the bar's texts, of one fill and of one empty symbol.
  const long long texts_width_;
  const long long fill_width_;
  const long long empty_width_;
  long long symbols_;  // the symbols of a full bar: `length`, or fewer on a narrow terminal
  long long columns_ = 0;  // the width the bar was fitted to; 0 when unknown
  long long current_ = 0;

  // The percentage of `current`, as the line shows it ("33.3").
  [[nodiscard]] std::string percent_text() const;
  // The line of format_line() with `percent`, and the columns it takes.
  [[nodiscard]] std::string compose_line(std::string_view percent) const;
  [[nodiscard]] long long line_width(std::string_view percent) const;
};

// A bar counted from 0 to 100 with `pause` after every tick, suffix "完成": it shows time
// passing before the work, not the work's progress. Ctrl-C during it is reported at `caller`.
void play_animation(std::string prefix, std::string fill, std::chrono::milliseconds pause,
                    CallSite caller = CallSite::current());
