// The fixed pauses of the animations and of the block recording.
#pragma once

#include <chrono>

#include "console/errors.h"

// Factor applied to every pause; a build setting (1 in the shipped tool).
extern const double PAUSE_SCALE;

// Sleeps for `duration` times PAUSE_SCALE, after flushing the output when it sleeps at
// all (with a scale of 0 the output goes on collecting in blocks). Ctrl-C ends the
// pause with KeyboardInterrupt.
void pause_for(std::chrono::milliseconds duration, CallSite caller = CallSite::current());
