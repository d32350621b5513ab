// The terminal on standard output: how wide it is, and whether it was resized.
#pragma once

// The width of the terminal on standard output in columns; 0 when standard output is no
// terminal or the terminal does not say.
[[nodiscard]] long long terminal_columns();

// Counts the resizes of the terminal from now on (SIGWINCH, with SA_RESTART so that no
// read or write is cut short by it). Call once, at start-up.
void watch_terminal_size();

// How many times the terminal has been resized since watch_terminal_size: what is fitted
// to the width compares it with the count at its last fit, instead of asking the
// terminal at every redraw.
[[nodiscard]] unsigned long terminal_resizes();
