// Helpers shared by the tests: console capture, scripted answers, throwaway folders.
#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

// Captures everything written to `stream` while it lives.
class StreamCapture {
 public:
  explicit StreamCapture(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(buf_.rdbuf())) {}
  ~StreamCapture() { stream_.rdbuf(old_); }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  std::string text() const { return buf_.str(); }

 private:
  std::ostringstream buf_;  // declared first, so it exists when old_ is initialised
  std::ostream& stream_;
  std::streambuf* old_;
};

class CoutCapture : public StreamCapture {
 public:
  CoutCapture() : StreamCapture(std::cout) {}
};

class CerrCapture : public StreamCapture {
 public:
  CerrCapture() : StreamCapture(std::cerr) {}
};

// Feeds `answers` to std::cin while it lives; reading past them is end of input.
class CinFeed {
 public:
  explicit CinFeed(std::string answers) : buf_(std::move(answers)), old_(std::cin.rdbuf(buf_.rdbuf())) {
    std::cin.clear();
  }
  ~CinFeed() {
    std::cin.rdbuf(old_);
    std::cin.clear();
  }
  CinFeed(const CinFeed&) = delete;
  CinFeed& operator=(const CinFeed&) = delete;

 private:
  std::istringstream buf_;
  std::streambuf* old_;
};

// A fresh folder under the system's temporary folder, removed with everything in it
// (write permission restored first) when the guard ends.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& path() const { return path_; }
  // `path()` joined with `name`.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Writes `bytes` to `path`, replacing it; fails the test on error.
void write_file(const std::string& path, std::string_view bytes);

// The bytes of `path`; fails the test (and returns "") when it cannot be read.
std::string read_file(const std::string& path);

// The bytes of `path`, or "" when it cannot be read (no test failure).
std::string read_file_quietly(const std::string& path);

// The message functions' lines, for building expected output.
std::string pink_line(std::string_view msg);
std::string error_line(std::string_view msg);
// A line of print_warning, in its bright yellow.
std::string warning_line(std::string_view msg);
std::string success_line(std::string_view msg);

// True when the tests run as root, for whom permission bits do not stop anything.
bool running_as_root();

// The state letter of process `pid` ('R', 'S', 'T' when stopped, 'Z' for a zombie ...),
// or '\0' when there is no such process.
char process_state(const std::string& pid);

// Waits up to ten seconds for process `pid` to end (to be gone or a zombie); true when it did.
bool process_ends(const std::string& pid);

#include <functional>

// What a function run in a child process returned and printed on standard output.
struct ChildResult {
  int exit_code = -1;
  std::string output;
};

// Runs `body` in a forked child whose standard output is captured, and returns its
// result as the exit code. With `as_nobody`, a child started as root first drops to the
// user nobody, so that permission bits hold for it as they would for the phone's user.
// Use it for faults that would otherwise need a real user, a file-size limit or a signal.
ChildResult run_in_child(const std::function<int()>& body, bool as_nobody = false);
