// Ctrl-C handling: the signal only sets a flag; prompts, pauses and child waits turn
// it into a KeyboardInterrupt at a point where unwinding is safe. SIGTERM and SIGHUP
// (the terminal closed) end a run the same way.
#pragma once

#include "console/errors.h"

// Installs the handler of SIGINT, SIGTERM and SIGHUP (without SA_RESTART, so blocking
// reads and waits return early) and puts std::cin on a reader of file descriptor 0 that
// stops at an interrupt.
void install_interrupt_handling();

// True once Ctrl-C has been pressed (or SIGTERM or SIGHUP has come).
[[nodiscard]] bool interrupt_requested();

// The first of those signals that came, or 0.
[[nodiscard]] int interrupt_signal();

// Throws KeyboardInterrupt, naming the signal, when one of them has come.
void throw_if_interrupted(CallSite where = CallSite::current());
