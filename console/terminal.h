// The terminal on standard output: how wide it is. What is fitted to the width asks again
// at every redraw: while a child holds the terminal, the tool gets no resize signal.
#pragma once

// The width of the terminal on standard output in columns; 0 when standard output is no
// terminal or the terminal does not say.
[[nodiscard]] long long terminal_columns();
