// Ctrl-C handling: the signal only sets a flag; prompts, pauses and child waits turn
// it into a KeyboardInterrupt at a point where unwinding is safe.
#pragma once

#include "console/errors.h"

// Installs the SIGINT handler (without SA_RESTART, so blocking reads and waits return
// early) and puts std::cin on a reader of file descriptor 0 that stops at an interrupt.
void install_interrupt_handling();

// True once Ctrl-C has been pressed.
[[nodiscard]] bool interrupt_requested();

// Throws KeyboardInterrupt when Ctrl-C has been pressed.
void throw_if_interrupted(CallSite where = CallSite::current());
