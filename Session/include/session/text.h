// Text from outside (script words, option values, file names) as it may appear in a message for
// a person: control bytes escaped, so a NUL cannot cut the message short nor an escape sequence
// reach the terminal, and cut to a sane length, so a 10 MB word gives a short message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelkin::session {

// `text` with every control byte (below 0x20, and 0x7F) escaped C-style (\n, \t, \0, \x1b),
// cut after about `max_bytes` bytes of the original with "... (N bytes)" added; UTF-8 is kept
// as it is and never cut inside a character. A backslash stays as it is, so that text already
// made printable passes through unchanged.
std::string printable(std::string_view text, size_t max_bytes = 80);

// printable(text) in single quotes (not std::quoted, which escapes nothing but quotes).
std::string in_quotes(std::string_view text);

}  // namespace pelkin::session
