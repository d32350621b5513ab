// Reading a target file once, through one reused buffer, and finding the digit runs whose
// complete block fits in it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "engine/digit_runs.h"
#include "workspace/file_io.h"

// A read of the input failed; what() says why, as an error line shows it.
class ReadFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A stretch of a byte stream: the bytes its reader still needs and the piece read last,
// in one buffer that grows only when the reader keeps more than a piece.
class InputWindow {
 public:
  // Fills up to `room` bytes at `into`: how many, 0 at the end of the stream. Throws
  // ReadFailure when the read fails.
  using Read = std::function<std::size_t(char* into, std::size_t room)>;

  static constexpr std::size_t PIECE_SIZE = 256 * 1024;

  explicit InputWindow(Read read) : read_(std::move(read)) {}

  // Lets go of the bytes before stream offset `keep_from` and reads the next piece; false,
  // with nothing read, at the end of the stream.
  bool read_more(std::size_t keep_from);

  std::size_t begin() const { return begin_; }       // stream offset of the first byte held
  std::size_t end() const { return begin_ + held_; }  // and of the byte after the last

  // The bytes from stream offset `from` to `to`, which must be held.
  std::string_view bytes(std::size_t from, std::size_t to) const {
    return std::string_view(buffer_.data() + (from - begin_), to - from);
  }

  // The digit_key of the `length` digits held at stream offset `from`; for up to 8
  // digits one load of a word and a mask (the buffer has room for the load).
  std::uint64_t digit_key(std::size_t from, std::size_t length) const {
    if (length > 8) {
      return ::digit_key(bytes(from, from + length));
    }
    std::uint64_t word;
    std::memcpy(&word, buffer_.data() + (from - begin_), sizeof word);
    return word & packed_mask(length);
  }

 private:
  Read read_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t held_ = 0;
};

// The reader of `file`, piece by piece.
InputWindow::Read read_from(InputFile& file);

// The reader of `bytes`, which must outlive it, in pieces of at most `piece` bytes.
InputWindow::Read read_from(std::string_view bytes, std::size_t piece = static_cast<std::size_t>(-1));

// Reads `input` to its end and calls on_window(start, length) for each maximal run of
// ASCII digits of `min_length` to `max_length` digits whose window (`prefix_len` bytes
// before the run, `suffix_len` after it) lies inside the stream, in order, while the
// window's bytes are held in `input`. After each piece, settled(offset) learns that no
// later window begins before `offset`, and returns the offset from which the caller
// itself still needs the bytes (at most `offset`).
template <typename OnWindow, typename Settled>
void scan_digit_windows(InputWindow& input, std::size_t prefix_len, std::size_t suffix_len,
                        std::size_t min_length, std::size_t max_length, OnWindow&& on_window, Settled&& settled) {
  DigitRunScanner scanner;
  std::size_t keep_from = 0;
  for (;;) {
    const bool more = input.read_more(keep_from);
    const std::size_t end = input.end();
    const auto report = [&](std::size_t start, std::size_t length) {
      if (length >= min_length && length <= max_length && start >= prefix_len &&
          suffix_len <= end - (start + length)) {
        on_window(start, length);
      }
    };
    // The last `suffix_len` bytes wait for the next piece: a run that ends before them is
    // reported with its whole window held.
    const std::size_t limit = more ? std::max(scanner.scanned(), end - std::min(end, suffix_len)) : end;
    scanner.scan(input.bytes(scanner.scanned(), limit), report);
    if (!more) {
      scanner.finish(report);
      settled(end);
      return;
    }
    const bool open_run = scanner.in_run() && scanner.scanned() - scanner.run_start() <= max_length;
    const std::size_t next_run = open_run ? scanner.run_start() : scanner.scanned();
    const std::size_t lowest_window = next_run - std::min(next_run, prefix_len);
    keep_from = std::min(lowest_window, settled(lowest_window));
  }
}
