/*
 * Text is consumed from the front: find_utf8_fault marks the next malformed byte, the well-formed
 * stretch before it is copied with its controls escaped, and the byte itself becomes an escape.
 */
#include "console/visible_text.h"

#include "console/unicode_text.h"

namespace {

void append_escape(std::string& out, unsigned value) {
  constexpr std::string_view HEX = "0123456789abcdef";
  out += "\\x";
  out += HEX[(value >> 4) & 0xF];
  out += HEX[value & 0xF];
}

// Appends well-formed UTF-8 `text` with its control characters escaped.
void append_escaping_controls(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      append_escape(out, byte);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // These characters encode as C2 and then a byte equal to the code point, so C2 9B becomes
      // \x9b; the increment consumes both bytes.
      append_escape(out, static_cast<unsigned char>(text[++i]));  // U+0080 to U+009F
    } else {
      out += text[i];
    }
  }
}

}  // namespace

std::string visible_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto fault = find_utf8_fault(text);
    append_escaping_controls(out, text.substr(0, fault ? fault->position : text.size()));
    if (!fault) {
      break;
    }
    append_escape(out, fault->byte);
    // Only the faulty byte is dropped; the next is judged afresh.
    text.remove_prefix(fault->position + 1);
  }
  return out;
}
