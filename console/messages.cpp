#include "console/messages.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <tuple>

#include <unistd.h>

#include "console/interrupt.h"
#include "console/terminal.h"
#include "console/unicode_text.h"

namespace {

// Large enough that a whole run without pauses takes few writes, small enough that the
// terminal soon shows long output that no pause or prompt interrupts.
constexpr std::size_t OUTPUT_BLOCK_SIZE = 16 * 1024;

std::terminate_handler next_terminate_handler = nullptr;

[[noreturn]] void flush_then_terminate() {
  flush_output();
  next_terminate_handler();
  std::abort();  // a terminate handler does not return; this only states it
}

// The current line's state (see draw_open_line): the terminal's, so kept once for all.
bool line_open = false;
std::size_t open_line_width = 0;
bool open_line_drawn = false;  // drawn by draw_open_line, not left open by a prompt
std::string open_line_kept;  // a line that stays at the bottom, to draw again; else empty
bool kept_line_hidden = false;  // erased for message lines, drawn again at the next flush

// The innermost WarningLog alive, or none.
WarningLog* current_warning_log = nullptr;

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

// At a terminal: erases the rows of the open line, as many as it takes at the width now,
// and leaves the cursor at the start of the first.
void erase_open_line_rows() {
  const long long columns = terminal_columns();
  const auto width = static_cast<long long>(open_line_width);
  const long long rows = columns > 0 && width > columns ? (width + columns - 1) / columns : 1;
  std::cout << '\r';
  if (rows > 1) {
    std::cout << "\x1b[" << rows - 1 << 'A';
  }
  std::cout << "\x1b[J";
}

// Draws the kept line again where message lines have hidden it.
void show_kept_line() {
  if (line_open && kept_line_hidden) {
    std::cout << open_line_kept;
    kept_line_hidden = false;
  }
}

void print_line(std::string_view opening, std::string_view msg) {
  if (line_open && !open_line_kept.empty()) {
    // The bar gives its row to the line; it is drawn again below at its next update or
    // at the next flush, so that a run of lines does not redraw it after each.
    if (!kept_line_hidden) {
      erase_open_line_rows();
      kept_line_hidden = true;
    }
    std::cout << opening << msg << RESET << '\n';
    return;
  }
  end_open_line();
  std::cout << opening << msg << RESET << '\n';
}

// The warning without the indent it is printed with.
std::string_view without_indent(std::string_view msg) {
  const std::size_t first = msg.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view() : msg.substr(first);
}

// ROSEKIT in the ANSI Shadow block letters, strokes drawn with ▓.
constexpr std::array<std::string_view, 6> BANNER_ROWS = {
    "    ▓▓▓▓▓▓╗  ▓▓▓▓▓▓╗ ▓▓▓▓▓▓▓╗▓▓▓▓▓▓▓╗▓▓╗  ▓▓╗▓▓╗▓▓▓▓▓▓▓▓╗",
    "    ▓▓╔══▓▓╗▓▓╔═══▓▓╗▓▓╔════╝▓▓╔════╝▓▓║ ▓▓╔╝▓▓║╚══▓▓╔══╝",
    "    ▓▓▓▓▓▓╔╝▓▓║   ▓▓║▓▓▓▓▓▓▓╗▓▓▓▓▓╗  ▓▓▓▓▓╔╝ ▓▓║   ▓▓║   ",
    "    ▓▓╔══▓▓╗▓▓║   ▓▓║╚════▓▓║▓▓╔══╝  ▓▓╔═▓▓╗ ▓▓║   ▓▓║   ",
    "    ▓▓║  ▓▓║╚▓▓▓▓▓▓╔╝▓▓▓▓▓▓▓║▓▓▓▓▓▓▓╗▓▓║  ▓▓╗▓▓║   ▓▓║   ",
    "    ╚═╝  ╚═╝ ╚═════╝ ╚══════╝╚══════╝╚═╝  ╚═╝╚═╝   ╚═╝   ",
};

// The same name in letters five rows high, for a terminal narrower than the banner: it
// fits 40 columns.
constexpr std::array<std::string_view, 5> COMPACT_BANNER_ROWS = {
    "    ▓▓▓   ▓▓   ▓▓▓ ▓▓▓▓ ▓  ▓ ▓▓▓ ▓▓▓",
    "    ▓  ▓ ▓  ▓ ▓    ▓    ▓ ▓   ▓   ▓ ",
    "    ▓▓▓  ▓  ▓  ▓▓  ▓▓▓  ▓▓    ▓   ▓ ",
    "    ▓ ▓  ▓  ▓    ▓ ▓    ▓ ▓   ▓   ▓ ",
    "    ▓  ▓  ▓▓  ▓▓▓  ▓▓▓▓ ▓  ▓ ▓▓▓  ▓ ",
};

constexpr long long BAND_COLUMNS = 80;

// How many of `count` columns a line may take: all of them, or the terminal's width
// when it is known and narrower.
long long fitted_to_terminal(long long count) {
  const long long columns = terminal_columns();
  return columns > 0 ? std::min(count, columns) : count;
}

// The black band of the start-up screen, 80 columns wide or as wide as the terminal.
std::string black_band() {
  return "\x1b[40m" + std::string(static_cast<std::size_t>(fitted_to_terminal(BAND_COLUMNS)), ' ') + "\x1b[0m\n";
}

}  // namespace

void print_pink(std::string_view msg) { print_line(PINK, msg); }

void print_light_pink(std::string_view msg) { print_line(RED, msg); }

void print_love(std::string_view msg) { print_line("\x1b[1;91m♥ ", msg); }

void print_error(std::string_view msg) { print_line("\x1b[1;91m✗ ", msg); }

void print_success(std::string_view msg) { print_line("\x1b[1;92m✓ ", msg); }

void print_warning(std::string_view msg) {
  print_line(YELLOW, msg);
  if (current_warning_log != nullptr) {
    current_warning_log->lines_.emplace_back(without_indent(msg));
  }
}

void print_warning_again(std::string_view msg) { print_line(YELLOW, msg); }

WarningLog::WarningLog() : outer_(current_warning_log) { current_warning_log = this; }

WarningLog::~WarningLog() { current_warning_log = outer_; }

NotesOfEarlierRuns::NotesOfEarlierRuns() : outer_(current_warning_log) { current_warning_log = nullptr; }

NotesOfEarlierRuns::~NotesOfEarlierRuns() { current_warning_log = outer_; }

std::string pink_input(std::string_view prompt, CallSite caller) {
  end_open_line();
  std::cout << PINK << prompt << RESET;
  flush_output();
  std::string line;
  const bool got_line = static_cast<bool>(std::getline(std::cin, line));
  // At a terminal the typed line end is echoed; without one (Ctrl-C, end of input) the
  // cursor stays behind the prompt.
  line_open = !got_line && stdout_is_terminal();
  open_line_width = 0;
  open_line_drawn = false;
  open_line_kept.clear();
  kept_line_hidden = false;
  if (interrupt_requested()) {
    std::cin.clear();
    KeyboardInterrupt error(CallSite::current(), interrupt_signal());
    error.add_caller(std::move(caller));
    throw error;
  }
  if (!got_line) {
    std::cin.clear();  // a terminal may still give more after one end-of-input key
    EndOfInput error(CallSite::current());
    error.add_caller(std::move(caller));
    throw error;
  }
  return line;
}

void draw_open_line(std::string_view line, std::size_t width, long long columns, bool stays_at_bottom) {
  if (line_open && !open_line_drawn) {
    end_open_line();  // a prompt's line: it stays
  }
  const bool at_terminal = stdout_is_terminal();
  if (at_terminal && line_open) {
    if (!kept_line_hidden) {
      erase_open_line_rows();
    }
    kept_line_hidden = false;
    std::cout << line;
  } else {
    std::cout << line;
    if (line_open && open_line_width > width) {
      std::size_t wipe = open_line_width;
      if (columns > 0) {
        wipe = std::min(wipe, static_cast<std::size_t>(columns));
      }
      if (wipe > width) {
        std::cout << std::string(wipe - width, ' ');
      }
    }
  }
  line_open = true;
  open_line_width = width;
  open_line_drawn = true;
  if (at_terminal && stays_at_bottom) {
    open_line_kept.assign(line);
  } else {
    open_line_kept.clear();
  }
}

void end_open_line() {
  if (line_open) {
    show_kept_line();
    std::cout << '\n';
    line_open = false;
    open_line_width = 0;
    open_line_drawn = false;
    open_line_kept.clear();
    kept_line_hidden = false;
  }
}

std::string repeat_text(std::string_view text, long long count) {
  std::string out;
  for (long long i = 0; i < count; ++i) {
    out += text;
  }
  return out;
}

void buffer_output_in_blocks() {
  static char block[OUTPUT_BLOCK_SIZE];  // stdout uses it until the process ends
  std::ignore = std::setvbuf(stdout, block, _IOFBF, sizeof block);
  next_terminate_handler = std::set_terminate(flush_then_terminate);
}

void flush_output() {
  show_kept_line();
  std::cout.flush();
  std::ignore = std::fflush(stdout);
}

void clear_screen() {
  flush_output();
  std::ignore = std::system("clear");
}

std::string fitted_rule(long long count) { return repeat_text("═", fitted_to_terminal(count)); }

void print_banner() {
  const auto banner_width = static_cast<long long>(display_width(BANNER_ROWS[0]));
  const long long columns = terminal_columns();
  std::cout << PINK << '\n';
  if (columns > 0 && columns < banner_width) {
    for (std::string_view row : COMPACT_BANNER_ROWS) {
      std::cout << row << '\n';
    }
  } else {
    for (std::string_view row : BANNER_ROWS) {
      std::cout << row << '\n';
    }
  }
  std::cout << RESET << '\n';
}

void show_startup_screen() {
  clear_screen();
  const std::string band = black_band();
  std::cout << band << "\n\n\n";
  print_banner();
  std::cout << "\n\n";
  std::cout << "\x1b[1;91m❤️ 欢迎使用ROSEKIT伪实体修改工具 ❤️\x1b[0m\n";
  std::cout << "\x1b[1;91m✨ 专为和平1.34版本设计 ✨\x1b[0m\n";
  std::cout << "\n\n";
  std::cout << "\x1b[1;91m谢谢宝宝使用本工具～\x1b[0m\n";
  std::cout << "\n\n\n";
  std::cout << band;
  std::ignore = pink_input("按 Enter 键开始...");
}
