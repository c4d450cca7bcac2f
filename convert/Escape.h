// Paths and messages as vorlo-convert prints them for people: one printed line
// stays one line, and nothing in a file name reaches the terminal as a control.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlo {

// The length of the valid UTF-8 sequence at `text[i]` (no overlong forms, no
// surrogates, nothing above U+10FFFF) with its code point in `code`, or 0.
size_t Utf8Length(std::string_view text, size_t i, uint32_t& code);

// `text` with control characters written as \n, \t, \r, \a, \b, \f, \v or
// \xHH (the escape byte as \x1b), C1 controls and bytes that are not UTF-8 as
// \xHH, and the backslash itself as \\ so that the escaped text reads back
// unambiguously. Printable ASCII and valid UTF-8 stay as they are.
std::string EscapeForTerminal(std::string_view text);

}  // namespace vorlo
