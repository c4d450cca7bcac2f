/*
 * Turns arbitrary bytes into printable text in a single pass. EscapeForTerminal handles ASCII
 * itself and asks Utf8Length about bytes from 0x80 up: the answer decides between copying a whole
 * sequence and writing its bytes through AppendHex. No state is kept between calls.
 */
#include "convert/Escape.h"

#include <cstdint>

namespace vorlo {

namespace {

void AppendHex(std::string& out, uint8_t b) {
  static const char hex[] = "0123456789abcdef";
  out += "\\x";
  out += hex[b >> 4];
  out += hex[b & 15];
}

}  // namespace

// The caller must pass an i below text.size() and use code only when the result is not 0, since a
// failed decode can leave it partly built.
size_t Utf8Length(std::string_view text, size_t i, uint32_t& code) {
  const auto b0 = uint8_t(text[i]);
  size_t length;
  uint32_t minimum;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, code = b0 & 0x1Fu, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, code = b0 & 0x0Fu, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, code = b0 & 0x07u, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto b = uint8_t(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b & 0x3Fu);
  }
  // E0 80 80 passes the loop but decodes to 0, below its minimum of 0x800, so it is refused here.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::string EscapeForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = uint8_t(text[i]);
    if (b >= 0x80) {
      uint32_t code = 0;
      const size_t length = Utf8Length(text, i, code);
      if (length == 0 || code < 0xA0) {
        // Not UTF-8, or a C1 control (which some terminals obey): byte by byte.
        const size_t bytes = length ? length : 1;
        // C2 85 decodes to 0x85 and becomes \xc2\x85. An invalid lead advances one byte only, so
        // E2 41 gives \xe2 and then A.
        for (size_t k = 0; k < bytes; ++k) AppendHex(out, uint8_t(text[i + k]));
        i += bytes;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (b) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (b < 0x20 || b == 0x7f)
          AppendHex(out, b);
        else
          out += char(b);
    }
    ++i;
  }
  return out;
}

}  // namespace vorlo
