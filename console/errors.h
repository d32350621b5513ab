// Errors that no step handles: they end the program with a report and exit status 1.
#pragma once

#include <csignal>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// One place in the source: a function and the file and line inside it.
struct CallSite {
  std::string function;
  std::string file;
  int line = 0;

  // The place of the caller: use it as a default argument.
  static CallSite current(const char* function = __builtin_FUNCTION(),
                          const char* file = __builtin_FILE(), int line = __builtin_LINE());
};

// An error that ends the program. It carries the places it passed through, innermost
// first: where it was raised, and every caller that added itself on the way out.
class UnhandledError : public std::runtime_error {
 public:
  UnhandledError(std::string kind, const std::string& message, CallSite raised_at);

  const std::string& kind() const { return kind_; }
  const std::vector<CallSite>& chain() const { return chain_; }

  // Records one more caller (outermost last).
  void add_caller(CallSite caller) { chain_.push_back(std::move(caller)); }

  // What became of the user's files, in a few plain words ("PAK 文件未被改动"): said by
  // the first line of an interrupt's or end of input's report. Set on the way out by the code that knows.
  void set_aftermath(std::string aftermath) { aftermath_ = std::move(aftermath); }
  const std::string& aftermath() const { return aftermath_; }

 private:
  std::string kind_;
  std::vector<CallSite> chain_;
  std::string aftermath_;
};

// Ctrl-C from the keyboard, at a prompt, during a pause or while a child ran; with
// `signal` SIGTERM or SIGHUP, the tool was told to end or its terminal was closed.
class KeyboardInterrupt : public UnhandledError {
 public:
  explicit KeyboardInterrupt(CallSite raised_at, int signal = SIGINT);

  int signal() const { return signal_; }

 private:
  int signal_;
};

// Standard input ended at a prompt that cannot go on without an answer.
class EndOfInput : public UnhandledError {
 public:
  explicit EndOfInput(CallSite raised_at);
};

// A workspace folder that the program cannot work without could not be made.
class WorkspaceError : public UnhandledError {
 public:
  WorkspaceError(const std::string& message, CallSite raised_at);
};

// Writes the report of an error that ends the program: a first line, then its kind,
// message and call chain. After an interrupt or an end of input at a prompt the first
// line says in plain words what happened and, when set, the error's aftermath; otherwise
// that an error nothing handled ended the tool.
void report_unhandled_error(std::ostream& out, const UnhandledError& error);

// Writes the diagnostic report of a failure that an operation caught and survived:
// its kind, its description and where it arose.
void report_failure(std::ostream& out, std::string_view kind, std::string_view description,
                    const CallSite& where);
