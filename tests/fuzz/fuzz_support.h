// Helpers shared by the fuzz targets: a failing check that stops the run, a scratch folder,
// quiet console output and an independent strict UTF-8 decoder.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>

// Stops the run with a report when `ok` is false: libFuzzer saves the input as a crash.
inline void fuzz_check(bool ok, std::string_view what, int line = __builtin_LINE(),
                       const char* file = __builtin_FILE()) {
  if (!ok) {
    std::fprintf(stderr, "%s:%d: check failed: %.*s\n", file, line, static_cast<int>(what.size()),
                 what.data());
    std::abort();
  }
}

// A folder of its own for the files of one run, in memory where the system has it.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::error_code ec;
    const std::string base = tmpdir != nullptr                               ? tmpdir
                             : std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm"
                                                                             : "/tmp";
    std::string name = base + "/rosekit-fuzz-XXXXXX";
    fuzz_check(::mkdtemp(name.data()) != nullptr, "scratch folder made");
    path_ = name;
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string rule_file() const { return path_ + "/规则.txt"; }

 private:
  std::string path_;
};

// Makes `path` a file holding `bytes`.
inline void write_bytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  fuzz_check(static_cast<bool>(out.flush()), "rule file written");
}

// A stream buffer that drops everything written to it.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Sends std::cout nowhere for the rest of the run; the first call does it, later ones
// change nothing. The buffer is never destroyed: std::cout is flushed after static
// objects are gone.
inline void silence_cout() {
  static std::streambuf* const previous = std::cout.rdbuf(new NullBuffer);
  static_cast<void>(previous);
}

// Sends std::cout into a string stream for the rest of the run and returns the stream,
// which callers clear before each input. Never destroyed, like the buffer above.
inline std::ostringstream& capture_cout() {
  static std::ostringstream* const printed = new std::ostringstream;
  static std::streambuf* const previous = std::cout.rdbuf(printed->rdbuf());
  static_cast<void>(previous);
  return *printed;
}

// The UTF-8 form of the scalar value `c` (below U+110000, not a surrogate).
inline std::string encode_utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// One character read by the reference decoder.
struct DecodedChar {
  char32_t code_point = 0;
  std::size_t length = 0;
};

// The character at `pos` by the definition of UTF-8: the lead byte's pattern gives the
// length, the bits give the value, and the bytes must be exactly the encoding of a scalar
// value (so no overlong form, no surrogate, nothing above U+10FFFF). Nothing otherwise.
inline std::optional<DecodedChar> decode_utf8_reference(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  char32_t value = 0;
  if ((lead & 0x80) == 0) {
    return DecodedChar{lead, 1};
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() - pos < length) {
    return std::nullopt;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[pos + k]);
    if ((byte & 0xC0) != 0x80) {
      return std::nullopt;
    }
    value = (value << 6) | (byte & 0x3F);
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ||
      encode_utf8(value) != text.substr(pos, length)) {
    return std::nullopt;
  }
  return DecodedChar{value, length};
}

// The offset of the first byte where the reference decoder fails; nothing for valid text.
inline std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = decode_utf8_reference(text, pos);
    if (!decoded) {
      return pos;
    }
    pos += decoded->length;
  }
  return std::nullopt;
}
