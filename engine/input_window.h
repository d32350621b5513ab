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

// A run of digits: its offset in the stream and its length.
struct DigitWindow {
  std::size_t start;
  std::size_t length;
};

// The most windows scan_digit_windows hands on at a time.
inline constexpr std::size_t DIGIT_WINDOW_BATCH = 256;

// Reads `input` to its end and calls on_windows(windows, count) with the maximal runs of
// ASCII digits of `min_length` to `max_length` digits whose window (`prefix_len` bytes
// before the run, `suffix_len` after it) lies inside the stream, in order, a batch at a
// time, while the windows' bytes are held in `input`. After each piece, settled(offset)
// learns that no later window begins before `offset`, and returns the offset from which
// the caller itself still needs the bytes (at most `offset`).
template <typename OnWindows, typename Settled>
void scan_digit_windows(InputWindow& input, std::size_t prefix_len, std::size_t suffix_len,
                        std::size_t min_length, std::size_t max_length, OnWindows&& on_windows, Settled&& settled) {
  // Whether a run's window is wanted depends on its length, which in a table of numbers
  // is as good as random: a branch on it is mispredicted often. So every run is written
  // to the batch and the count moves on only for wanted ones; the batch is handed on
  // when full and at the end of each piece. Handed on together, windows also let the
  // caller overlap the memory accesses that look them up.
  DigitWindow batch[DIGIT_WINDOW_BATCH];
  std::size_t batched = 0;
  const auto pass_batch = [&] {
    if (batched > 0) {
      on_windows(static_cast<const DigitWindow*>(batch), batched);
    }
    batched = 0;
  };
  const bool any_length = min_length <= max_length;
  const std::size_t length_span = any_length ? max_length - min_length : 0;
  DigitRunScanner scanner;
  std::size_t keep_from = 0;
  for (;;) {
    const bool more = input.read_more(keep_from);
    const std::size_t end = input.end();
    const auto take = [&](std::size_t start, std::size_t length) {
      batch[batched] = DigitWindow{start, length};
      batched += static_cast<std::size_t>(any_length & (length - min_length <= length_span) &
                                          (start >= prefix_len) & (start + length + suffix_len <= end));
      if (batched == DIGIT_WINDOW_BATCH) {
        pass_batch();
      }
    };
    // The last `suffix_len` bytes wait for the next piece: a run that ends before them is
    // taken with its whole window held.
    const std::size_t limit = more ? std::max(scanner.scanned(), end - std::min(end, suffix_len)) : end;
    scanner.scan(input.bytes(scanner.scanned(), limit), take);
    if (!more) {
      scanner.finish(take);
      pass_batch();
      settled(end);
      return;
    }
    pass_batch();
    const bool open_run = scanner.in_run() && scanner.scanned() - scanner.run_start() <= max_length;
    const std::size_t next_run = open_run ? scanner.run_start() : scanner.scanned();
    const std::size_t lowest_window = next_run - std::min(next_run, prefix_len);
    keep_from = std::min(lowest_window, settled(lowest_window));
  }
}
