// Text from outside (script words, option values, file names) as it may appear in a message for
// a person: control bytes and bytes that are not UTF-8 escaped, so a NUL cannot cut the message
// short nor an escape sequence reach the terminal, and cut to a sane length, so a 10 MB word
// gives a short message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelkin::session {

// The length of the well-formed UTF-8 sequence at text[i], or 0 when the bytes there are not
// one: a stray continuation byte, a cut sequence, an overlong form (such as 0xC0 0xAF for '/'),
// a surrogate (U+D800 to U+DFFF) or a value past U+10FFFF. ASCII counts as a sequence of 1.
size_t utf8_length(std::string_view text, size_t i);

// The code point of the sequence utf8_length found at text[i] (which must be one).
uint32_t utf8_code_point(std::string_view text, size_t i);

// `text` with every control byte (below 0x20, and 0x7F) escaped C-style (\n, \t, \0, \x1b), and
// as \xNN every byte outside a well-formed UTF-8 sequence and the two bytes of each C1 control
// (U+0080 to U+009F), cut after about `max_bytes` bytes of
// the original with "... (N bytes)" added; well-formed UTF-8 is kept as it is and never cut
// inside a character. A backslash stays as it is, so that text already made printable passes
// through unchanged.
std::string printable(std::string_view text, size_t max_bytes = 80);

// printable(text) in single quotes (not std::quoted, which escapes nothing but quotes).
std::string in_quotes(std::string_view text);

}  // namespace pelkin::session
