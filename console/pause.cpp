/*
 * Sleeps for a scaled time that a signal can cut short, looking for an interrupt before, during
 * and after the sleep.
 */
#include "console/pause.h"

#include <cerrno>
#include <ctime>

#include "console/interrupt.h"
#include "console/messages.h"

void pause_for(std::chrono::milliseconds duration, CallSite caller) {
  throw_if_interrupted(caller);
  const auto scaled = std::chrono::duration<double, std::nano>(duration) * PAUSE_SCALE;
  const long long total_ns = static_cast<long long>(scaled.count());
  if (total_ns <= 0) {
    return;
  }
  flush_output();  // the pause shows everything printed before it
  timespec left{static_cast<time_t>(total_ns / 1'000'000'000),
                static_cast<long>(total_ns % 1'000'000'000)};
  // nanosleep writes the time remaining back into `left`, so after a signal that is no interrupt
  // only the rest is slept.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    throw_if_interrupted(caller);
  }
  throw_if_interrupted(caller);
}
