// The tool's coloured message lines, its prompt and its start-up screen. Every line
// goes to std::cout, whose bytes collect in blocks (see buffer_output_in_blocks).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/errors.h"

inline constexpr std::string_view PINK = "\x1b[1;95m";
inline constexpr std::string_view RED = "\x1b[1;91m";
inline constexpr std::string_view GREEN = "\x1b[1;92m";
inline constexpr std::string_view RESET = "\x1b[0m";
inline constexpr std::string_view YELLOW = "\x1b[1;93m";  // warnings

// 粉色信息
void print_pink(std::string_view msg);
// 浅粉色信息 (the bold red of print_error, without its symbol)
void print_light_pink(std::string_view msg);
// 浪漫粉色信息
void print_love(std::string_view msg);
// 错误信息
void print_error(std::string_view msg);
// 成功信息
void print_success(std::string_view msg);
// 警告信息: a line that starts with "⚠" (after its indent), in bright yellow, so that it
// stands out from the pink lines around it. The WarningLog that lives keeps it.
void print_warning(std::string_view msg);
// A warning shown once more (in the review before the write-back), as print_warning
// shows it; no log keeps it again.
void print_warning_again(std::string_view msg);

// The warnings that print_warning shows while it lives, without their indent, so that a
// run can show them again before it writes the PAK and count them in its summary. Logs
// nest: the innermost keeps them.
class WarningLog {
 public:
  WarningLog();
  ~WarningLog();
  WarningLog(const WarningLog&) = delete;
  WarningLog& operator=(const WarningLog&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  friend void print_warning(std::string_view msg);
  std::vector<std::string> lines_;
  WarningLog* const outer_;
};

// While it lives, what print_warning shows is kept by no WarningLog: notes about an
// earlier run, such as a start-up's account of a PAK it put back, are no warnings of the
// run that follows. A WarningLog made while it lives keeps its own warnings as before.
class NotesOfEarlierRuns {
 public:
  NotesOfEarlierRuns();
  ~NotesOfEarlierRuns();
  NotesOfEarlierRuns(const NotesOfEarlierRuns&) = delete;
  NotesOfEarlierRuns& operator=(const NotesOfEarlierRuns&) = delete;

 private:
  WarningLog* const outer_;
};

// 粉色输入: shows `prompt` and returns the line typed, without its line end. Throws
// KeyboardInterrupt on Ctrl-C and EndOfInput when standard input has ended; at a
// terminal the prompt's line then stays open, for the report to end it.
std::string pink_input(std::string_view prompt, CallSite caller = CallSite::current());

// The current line while something stands on it without a line end: a progress bar, a
// clock, or a prompt at a terminal that got no answer. Every message line, prompt and
// report ends it first, so that no line starts behind a bar; at a terminal a bar instead
// stays at the bottom: a message line takes its row and the bar is drawn again below.

// Draws `line`, which starts with a carriage return, over the current line and leaves
// the line open. `width` is the columns `line` takes. At a terminal the rows of what was
// drawn there before are erased first, as many as it takes at the terminal's width now
// (a terminal narrowed since rewraps it, as Termux and tmux do). Elsewhere, when what
// stood there was wider, spaces wipe the rest of it, up to `columns` (the terminal's
// width, 0 when unknown). A line that `stays_at_bottom` gives its row, at a terminal, to
// the message lines printed while it is open, and is drawn again below them at its next
// drawing or at the next flush_output.
void draw_open_line(std::string_view line, std::size_t width, long long columns, bool stays_at_bottom = false);

// Ends the open line with a line feed; nothing when no line is open.
void end_open_line();

// `text` written `count` times (nothing for a count of zero or less): symbols such as
// "═" or "♥" are several bytes, so they are repeated as whole texts.
std::string repeat_text(std::string_view text, long long count);

// Makes standard output (std::cout over C stdio) fully buffered in blocks of 16 KiB, so
// that lines and progress-bar redraws do not reach the terminal one write each. What is
// printed goes out when a block is full and at every flush_output(): before a prompt, a
// child process and a pause, and when the tool exits (also through std::terminate).
// std::cerr stays tied to std::cout, so a report on standard error comes after the lines
// printed before it. Call once, before anything is printed.
void buffer_output_in_blocks();

// Flushes everything the tool has printed: before input, a child process or a pause.
void flush_output();

// 清屏函数: runs "clear" through the shell; its status is ignored.
void clear_screen();

// `count` "═" for a rule of the screen, cut to the terminal's width when that is known
// and narrower, so that the rule does not wrap.
std::string fitted_rule(long long count);

// The six rows of the ROSEKIT banner, in pink, as the start-up screen and main show it.
// On a terminal narrower than the banner, a compact form of five rows that fits 40
// columns; the start-up screen's black bands are cut to the width as well.
void print_banner();

// 显示启动界面: clears the terminal, draws the start-up screen and waits for Enter.
void show_startup_screen();
