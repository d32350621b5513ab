/*
 * Keeps a sliding stretch of a stream in one buffer: each read first drops the bytes no longer
 * needed, then appends a piece taken from a file or from memory.
 */
#include "engine/input_window.h"

#include <cstring>
#include <string>

bool InputWindow::read_more(std::size_t keep_from) {
  if (keep_from > begin_) {
    const std::size_t drop = std::min(keep_from - begin_, held_);
    // With begin_ 100, 10 bytes held and keep_from 104, 4 bytes go and 6 move to the front. The
    // two ranges may overlap, which memcpy would not allow.
    std::memmove(buffer_.data(), buffer_.data() + drop, held_ - drop);
    begin_ += drop;
    held_ -= drop;
  }
  if (buffer_.size() < held_ + PIECE_SIZE + 8) {
    buffer_.resize(held_ + PIECE_SIZE + 8);  // 8 more: a word may be loaded at any byte held
  }
  const std::size_t got = read_(buffer_.data() + held_, PIECE_SIZE);
  held_ += got;
  return got > 0;
}

InputWindow::Read read_from(InputFile& file) {
  return [&file](char* into, std::size_t room) {
    std::string why;
    const auto got = file.read(into, room, why);
    if (!got) {
      throw ReadFailure(why);
    }
    return *got;
  };
}

InputWindow::Read read_from(std::string_view bytes, std::size_t piece) {
  return [bytes, piece](char* into, std::size_t room) mutable {
    const std::size_t count = std::min({room, piece, bytes.size()});
    if (count > 0) {
      std::memcpy(into, bytes.data(), count);
    }
    bytes.remove_prefix(count);
    return count;
  };
}
