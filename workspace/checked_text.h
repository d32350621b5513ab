// The small text files the tool keeps for itself (the journal of a write-back, the list of
// kept tables): one "{key} {value}" field a line, texts escaped so that a field never
// breaks its line, 64-bit digests as 16 lowercase hex digits, and a last line that checks
// every byte before it, so that a torn or foreign file is never believed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// `value` as 16 lowercase hex digits.
std::string hex64(std::uint64_t value);

// The value of exactly 16 lowercase hex digits; nothing for any other text.
std::optional<std::uint64_t> parse_hex64(std::string_view text);

// `text` with "\" written "\\", a line feed "\n" and a carriage return "\r".
std::string escaped_field(std::string_view text);

// The text escaped_field wrote; nothing when `text` holds any other escape.
std::optional<std::string> unescaped_field(std::string_view text);

// The StreamDigest of `text`: what a file's check line holds of the bytes before it.
std::uint64_t digest_of_text(std::string_view text);

// Takes the lines of a text one after the other; each line is "{key} {value}".
class FieldLines {
 public:
  explicit FieldLines(std::string_view text) : text_(text) {}

  // The next line's value when it starts with `key` and a space; it is then taken.
  std::optional<std::string_view> next(std::string_view key);

  // True when the next line starts with `key` and a space.
  bool starts_with(std::string_view key) const;

  // How many bytes of the text the lines taken so far hold.
  std::size_t at() const { return at_; }

 private:
  std::optional<std::string_view> peek() const;

  std::string_view text_;
  std::size_t at_ = 0;
};

// What a small file of the tool's holds, read whole.
struct SmallFile {
  enum class Kind { NONE, READ, UNREADABLE } kind = Kind::NONE;
  std::string text;  // when READ
  std::string why;   // when UNREADABLE: it could not be read, or is larger than allowed
};

// Reads the file at `path`, at most `largest` bytes of it: NONE
// when nothing is there, UNREADABLE ("文件过大" when it is larger).
SmallFile read_small_file(const std::string& path, std::size_t largest);

// Saves `text` as the small file `path`: through a synced temporary, checked and renamed
// into place (a link there is replaced, never written through), then the folder synced, so
// that after a kill or a power cut `path` holds the old text or the new one, whole. False,
// with the reason.
[[nodiscard]] bool save_small_file(const std::string& path, std::string_view text, std::string& why);
