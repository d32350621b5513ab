/*
 * Turns numbers and texts into fields that fit on one line and back again, walks such lines in
 * order, and loads or replaces the small file that holds them. Parsing is strict: a malformed
 * number, escape or key yields nothing instead of a best guess. FieldLines counts the bytes it has
 * taken, so a caller can run digest_of_text over exactly the part before a check line.
 */
#include "workspace/checked_text.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "workspace/file_io.h"
#include "workspace/paths.h"
#include "workspace/stream_digest.h"

std::string hex64(std::uint64_t value) {
  // Sixteen digits and the closing null; 255 becomes "00000000000000ff".
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  return digits;
}

std::optional<std::uint64_t> parse_hex64(std::string_view text) {
  std::uint64_t value = 0;
  // from_chars alone would accept capitals and stop quietly at a bad character. Sixteen checked
  // digits also cannot overflow 64 bits, so its result needs no test.
  if (text.size() != 16 || text.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return std::nullopt;
  }
  std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return value;
}

std::string escaped_field(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // The backslash must be escaped too, or a literal backslash followed by "n" would read back as
    // a line feed.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> unescaped_field(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // Steps onto the character after the backslash; a text that ends on a lone backslash was cut
    // short.
    if (++i == text.size()) {
      return std::nullopt;
    }
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::uint64_t digest_of_text(std::string_view text) {
  StreamDigest digest;
  digest.add(text);
  return digest.value();
}

std::optional<std::string_view> FieldLines::next(std::string_view key) {
  if (!starts_with(key)) {
    return std::nullopt;
  }
  const std::string_view line = *peek();
  // The 1 is the line feed: taking "size 42" with the key "size" moves at_ from 0 to 8 and returns
  // "42", still escaped if it was written so. A key that does not match leaves at_ alone, so
  // another can be tried.
  at_ += line.size() + 1;
  return line.substr(key.size() + 1);
}

bool FieldLines::starts_with(std::string_view key) const {
  const auto line = peek();
  // The length test comes first so that the index after the key is in range. The space keeps
  // "size" from matching "sizes 4".
  return line && line->size() > key.size() && line->substr(0, key.size()) == key && (*line)[key.size()] == ' ';
}

std::optional<std::string_view> FieldLines::peek() const {
  const std::size_t end = text_.find('\n', at_);
  // A last line without its line feed is not handed out, since it may be torn.
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  return text_.substr(at_, end - at_);
}

SmallFile read_small_file(const std::string& path, std::size_t largest) {
  SmallFile found;
  struct stat info;
  // lstat does not follow links, so a dangling link is reported as UNREADABLE, not as nothing
  // there.
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
    return found;  // nothing there
  }
  // Set ahead of the work, so each early return below reports a failure; only reaching the end of
  // the file changes it to READ.
  found.kind = SmallFile::Kind::UNREADABLE;
  InputFile file(path, found.why);
  if (!file.is_open()) {
    return found;
  }
  char chunk[1 << 14];
  for (;;) {
    const auto got = file.read(chunk, sizeof chunk, found.why);
    if (!got) {
      return found;
    }
    if (*got == 0) {
      break;
    }
    found.text.append(chunk, *got);
    // Exactly `largest` bytes still pass. Checking after each chunk keeps memory within 16384
    // bytes of the limit, even if the file grows while being read.
    if (found.text.size() > largest) {
      found.why = "文件过大";
      return found;
    }
  }
  found.kind = SmallFile::Kind::READ;
  found.why.clear();
  return found;
}

bool save_small_file(const std::string& path, std::string_view text, std::string& why) {
  const auto fill = [&](ByteSink& out, std::string&) {
    out.append(text);
    return true;
  };
  // The folder is synced only once the rename has succeeded. If that sync fails, the result is
  // false although `path` already holds the new text.
  return write_own_file_streamed(path, fill, why) && sync_folder(folder_of(path), why);
}
