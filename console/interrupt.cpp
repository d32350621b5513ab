#include "console/interrupt.h"

#include <cerrno>
#include <csignal>
#include <iostream>
#include <streambuf>

#include <unistd.h>

namespace {

volatile std::sig_atomic_t interrupted = 0;  // the first signal; written by the handler only

extern "C" void on_interrupt(int signal) {
  if (interrupted == 0) {
    interrupted = signal;
  }
}

// Line input from file descriptor 0 that gives up (end of input) when Ctrl-C
// interrupts a read, so that the prompt can raise KeyboardInterrupt.
class InterruptibleInput : public std::streambuf {
 protected:
  int_type underflow() override {
    if (gptr() < egptr()) {
      return traits_type::to_int_type(*gptr());
    }
    for (;;) {
      if (interrupted) {
        return traits_type::eof();
      }
      const ssize_t got = ::read(STDIN_FILENO, buffer_, sizeof buffer_);
      if (got > 0) {
        setg(buffer_, buffer_, buffer_ + got);
        return traits_type::to_int_type(*gptr());
      }
      if (got == 0 || errno != EINTR) {
        return traits_type::eof();
      }
    }
  }

 private:
  char buffer_[4096];
};

}  // namespace

void install_interrupt_handling() {
  struct sigaction action = {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking read or wait returns EINTR
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }

  static InterruptibleInput input;  // lives as long as std::cin uses it
  std::cin.rdbuf(&input);
}

bool interrupt_requested() { return interrupted != 0; }

int interrupt_signal() { return interrupted; }

void throw_if_interrupted(CallSite where) {
  if (interrupted) {
    throw KeyboardInterrupt(std::move(where), interrupted);
  }
}
